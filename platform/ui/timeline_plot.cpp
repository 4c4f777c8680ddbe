// The plot of the digital strip chart: one pixel column at a time (a column
// that holds several samples shows what its rows did there: steady, or a bar
// where they changed), so that a paint costs the samples in view plus the
// columns, whatever the zoom.

#include "timeline_plot.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kxui {

namespace {

const QColor kGroupColors[] = {QColor(0, 150, 0), QColor(0, 105, 200), QColor(220, 130, 0), QColor(150, 0, 150)};

}  // namespace

void KxTimelinePlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Geometry g = geometry();
    p.fillRect(rect(), palette().base());
    const QColor grid = palette().mid().color().lighter(130);
    const QColor text = palette().text().color();

    const double start = owner_->viewStart();
    const double span = owner_->viewSpan();
    const int columns = g.plot_width;
    const auto& samples = owner_->samples_;
    const int n = static_cast<int>(samples.size());  // shown in the lane's label

    // Time axis: 1, 2 or 5 times a power of ten, about every 100 pixels.
    const double raw_step = span * 100.0 / columns;
    const double power = std::pow(10.0, std::floor(std::log10(raw_step)));
    double step = power;
    for (double m : {2.0, 5.0, 10.0})
        if (step < raw_step) step = power * m;
    const int decimals = static_cast<int>(std::max(0.0, -std::floor(std::log10(step))));
    p.setPen(text);
    p.drawLine(g.plot_left, g.axis_top, g.plot_left + columns, g.axis_top);
    for (double t = std::ceil(start / step) * step; t <= start + span; t += step) {
        const double x = x_of(g, t);
        p.setPen(grid);
        p.drawLine(QLineF(x, g.lane_top, x, g.axis_top));
        p.setPen(text);
        p.drawLine(QLineF(x, g.axis_top, x, g.axis_top + 3));
        const QString label = seconds_text(std::abs(t) < step / 2 ? 0.0 : t, decimals) + QStringLiteral(" s");
        // Kept inside the widget: the last label ends at its right edge.
        const double w = fontMetrics().horizontalAdvance(label) + 4;
        const double left = std::min(x - w / 2, width() - w);
        p.drawText(QRectF(left, g.axis_top + 3, w, height() - g.axis_top - 3), Qt::AlignHCenter | Qt::AlignTop,
                   label);
    }

    // Labels.
    p.setPen(text);
    p.drawText(QRect(4, g.lane_top, g.label_width - 8, g.lane_height), Qt::AlignLeft | Qt::AlignVCenter,
               owner_->sample_name_ + QStringLiteral("s: ") + QString::number(n));
    // Every row labelled, in a smaller font where rows are low; only the
    // group names where even that does not fit.
    QFont row_font = font();
    const double shrink = std::min(1.0, g.row_height / std::max(1, fontMetrics().height()));
    if (row_font.pointSizeF() > 0) row_font.setPointSizeF(std::max(1.0, row_font.pointSizeF() * shrink));
    else row_font.setPixelSize(std::max(1, static_cast<int>(row_font.pixelSize() * shrink)));
    const bool every_row = shrink >= 0.6;
    if (every_row) p.setFont(row_font);
    for (int row = 0; row < owner_->rows(); ++row) {
        const bool first_of_group = row % std::max(1, owner_->rows_per_group_) == 0;
        if (!every_row && !first_of_group) continue;
        const QString label = every_row ? row_label(row) : row_label(row).section(QLatin1Char(' '), 0, 0);
        const double top = row_top(g, row);
        p.drawText(QRectF(4, top, g.label_width - 8, every_row ? g.row_height : fontMetrics().height()),
                   Qt::AlignLeft | Qt::AlignVCenter, label);
    }
    p.setFont(font());
    p.setPen(grid);
    for (int group = 1; group < owner_->groups_.size(); ++group) {
        const double y = row_top(g, group * owner_->rows_per_group_) - kGroupGap / 2.0;
        p.drawLine(QLineF(0, y, width(), y));
    }

    // What each column holds: the value it starts with and every sample in it.
    std::vector<std::uint64_t> any(static_cast<std::size_t>(columns));
    std::vector<std::uint64_t> all(static_cast<std::size_t>(columns));
    std::vector<char> defined(static_cast<std::size_t>(columns));
    std::vector<char> ticks(static_cast<std::size_t>(columns));
    auto it = std::lower_bound(samples.begin(), samples.end(), start,
                               [](const KxTimeline::Sample& s, double t) { return s.seconds < t; });
    const auto end = samples.end();
    bool have = it != samples.begin();
    std::uint64_t current = have ? std::prev(it)->bits : 0;
    const double column_seconds = span / columns;
    for (int c = 0; c < columns; ++c) {
        const double column_end = start + (c + 1) * column_seconds;
        std::uint64_t a = current;
        std::uint64_t b = current;
        bool d = have;
        if (it != end && it->seconds < column_end) {
            ticks[static_cast<std::size_t>(c)] = 1;
            if (!d) a = b = it->bits, d = true;
            for (; it != end && it->seconds < column_end; ++it) {
                a |= it->bits;
                b &= it->bits;
                current = it->bits;
            }
            have = true;
        }
        any[static_cast<std::size_t>(c)] = a;
        all[static_cast<std::size_t>(c)] = b;
        defined[static_cast<std::size_t>(c)] = d;
    }

    // One tick per column that holds samples.
    p.setPen(text);
    std::vector<QLineF> tick_lines;
    for (int c = 0; c < columns; ++c)
        if (ticks[static_cast<std::size_t>(c)])
            tick_lines.emplace_back(g.plot_left + c + 0.5, g.lane_top + 3, g.plot_left + c + 0.5,
                                    g.lane_top + g.lane_height - 1);
    p.drawLines(tick_lines.data(), static_cast<int>(tick_lines.size()));

    // The rows: level lines, edges where the value changes, bars where a
    // column holds both levels.
    for (int row = 0; row < owner_->rows(); ++row) {
        const double top = row_top(g, row);
        const double inset = std::min(2.0, g.row_height / 4.0);
        const double high = top + inset;
        const double low = top + g.row_height - inset;
        std::vector<QLineF> lines;
        std::vector<QRectF> highs;  // shaded, so that a high row reads as high at a glance
        int level = -1;  // -1: nothing drawn yet, 0 or 1: the level of the segment from `from`
        int from = 0;
        auto flush = [&](int to) {
            if (level >= 0) lines.emplace_back(g.plot_left + from, level ? high : low, g.plot_left + to, level ? high : low);
            if (level == 1) highs.emplace_back(g.plot_left + from, high, to - from, low - high);
            level = -1;
        };
        for (int c = 0; c < columns; ++c) {
            if (!defined[static_cast<std::size_t>(c)]) {
                flush(c);
                continue;
            }
            const int a = static_cast<int>((any[static_cast<std::size_t>(c)] >> row) & 1);
            const int b = static_cast<int>((all[static_cast<std::size_t>(c)] >> row) & 1);
            if (a != b) {
                flush(c);
                lines.emplace_back(g.plot_left + c + 0.5, high, g.plot_left + c + 0.5, low);
                continue;
            }
            if (level == a) continue;
            if (level >= 0) {
                flush(c);
                lines.emplace_back(g.plot_left + c, high, g.plot_left + c, low);
            }
            level = a;
            from = c;
        }
        flush(columns);
        const int group = row / std::max(1, owner_->rows_per_group_);
        const QColor color = kGroupColors[group % std::size(kGroupColors)];
        QColor shade = color;
        shade.setAlpha(45);
        for (const QRectF& r : highs) p.fillRect(r, shade);
        p.setPen(QPen(color, 1.0));
        p.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight().color(), 1.0, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

}  // namespace kxui
