// The digital-chart operations: samples handed to the chart widget, which
// keeps them and paints at display rate.

#include <QPointer>

#include <vector>

#include "timeline.h"
#include "registry.h"
#include "userint.h"

using namespace kxui::detail;
using kxui::KxTimeline;

namespace {

KxTimeline* chart_of(int panel, int control, int* error) {
    Control* c = find_control(panel, control);
    if (c == nullptr) {
        *error = lookup_error(panel);
        return nullptr;
    }
    auto* chart = qobject_cast<KxTimeline*>(c->widget);
    if (chart == nullptr) *error = UI_ERR_TYPE;
    return chart;
}

}  // namespace

int PlotDigitalSamples(int panel, int control, const DigitalSample* samples, int count) {
    int error = 0;
    KxTimeline* chart = chart_of(panel, control, &error);
    if (chart == nullptr) return error;
    if (count < 0 || (count > 0 && samples == nullptr)) return UI_ERR_VALUE;
    if (count == 0) return 0;
    static_assert(sizeof(DigitalSample) == sizeof(KxTimeline::Sample));
    KxTimeline::Sample one;
    if (count == 1) {
        one = {samples->number, samples->seconds, samples->bits};
        chart->append(&one, 1);
        return 0;
    }
    std::vector<KxTimeline::Sample> many;
    many.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) many.push_back({samples[k].number, samples[k].seconds, samples[k].bits});
    chart->append(many.data(), count);
    return 0;
}

int ClearDigitalChart(int panel, int control) {
    int error = 0;
    KxTimeline* chart = chart_of(panel, control, &error);
    if (chart == nullptr) return error;
    chart->clear();
    return 0;
}

int GetNumDigitalSamples(int panel, int control, int* count) {
    int error = 0;
    KxTimeline* chart = chart_of(panel, control, &error);
    if (chart == nullptr) return error;
    if (count == nullptr) return UI_ERR_VALUE;
    *count = chart->count();
    return 0;
}
