// The digital strip chart: samples kept in time order, a view over them
// (zoom, scrolling, following the newest), the scroll bar and buttons, and
// paints limited to about 30 a second; the plot itself is in
// timeline_plot.cpp.

#include "timeline.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "timeline_plot.h"

namespace kxui {

namespace {

constexpr int kScrollUnits = 1000000;
constexpr double kMinSpan = 1e-6;  // one microsecond across the plot
constexpr int kFrameMs = 33;       // about 30 paints a second at most
constexpr double kZoomStep = 2.0;

}  // namespace

// ---- The chart -----------------------------------------------------------------

KxTimeline::KxTimeline(QWidget* parent) : QWidget(parent) {
    groups_ = {QString()};
    plot_ = new KxTimelinePlot(this);
    bar_ = new QScrollBar(Qt::Horizontal, this);
    bar_->setRange(0, 0);
    auto* zoom_in = new QToolButton(this);
    zoom_in->setText(tr("Zoom In"));
    auto* zoom_out = new QToolButton(this);
    zoom_out->setText(tr("Zoom Out"));
    auto* whole = new QToolButton(this);
    whole->setText(tr("Whole Record"));
    auto* newest = new QToolButton(this);
    newest->setText(tr("Newest"));
    zoom_in->setObjectName(QStringLiteral("zoomIn"));
    zoom_out->setObjectName(QStringLiteral("zoomOut"));
    whole->setObjectName(QStringLiteral("wholeRecord"));
    newest->setObjectName(QStringLiteral("newest"));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    for (QToolButton* b : {zoom_in, zoom_out, whole, newest}) buttons->addWidget(b);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(plot_, 1);
    layout->addWidget(bar_);
    layout->addLayout(buttons);

    connect(zoom_in, &QToolButton::clicked, this, &KxTimeline::zoomIn);
    connect(zoom_out, &QToolButton::clicked, this, &KxTimeline::zoomOut);
    connect(whole, &QToolButton::clicked, this, &KxTimeline::showWholeRecord);
    connect(newest, &QToolButton::clicked, this, &KxTimeline::scrollToNewest);
    connect(bar_, &QScrollBar::valueChanged, this, &KxTimeline::scrolled);
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, &KxTimeline::repaintNow);
}

KxTimeline::~KxTimeline() = default;

void KxTimeline::setGroups(const QString& spec) {
    groups_ = spec.split(QLatin1Char(';'));
    plot_->update();
}

void KxTimeline::setRowsPerGroup(int rows) {
    rows_per_group_ = std::clamp(rows, 1, 64);
    plot_->update();
}

int KxTimeline::rows() const {
    return std::min(64, static_cast<int>(groups_.size()) * rows_per_group_);
}

void KxTimeline::append(const Sample* samples, int count) {
    if (samples == nullptr || count <= 0) return;
    for (int k = 0; k < count; ++k) {
        Sample s = samples[k];
        if (!std::isfinite(s.seconds)) s.seconds = lastSeconds();
        if (!samples_.empty() && s.seconds < samples_.back().seconds) s.seconds = samples_.back().seconds;
        samples_.push_back(s);
    }
    while (static_cast<int>(samples_.size()) > capacity_) samples_.pop_front();
    changed();
}

void KxTimeline::clear() {
    samples_.clear();
    samples_.shrink_to_fit();
    whole_record_ = true;
    follow_ = true;
    repaintNow();
}

void KxTimeline::setCapacity(int capacity) {
    capacity_ = std::max(1, capacity);
    if (static_cast<int>(samples_.size()) > capacity_) {
        while (static_cast<int>(samples_.size()) > capacity_) samples_.pop_front();
        changed();
    }
}

double KxTimeline::recordEnd() const {
    const double extent = lastSeconds() - firstSeconds();
    return lastSeconds() + std::max(extent * 0.02, 1e-3);
}

double KxTimeline::viewStart() const {
    if (samples_.empty()) return 0.0;
    const double margin = recordEnd() - lastSeconds();
    if (whole_record_) return firstSeconds() - margin;
    if (follow_) return recordEnd() - span_;
    return start_;
}

double KxTimeline::viewSpan() const {
    if (samples_.empty()) return 1.0;
    if (whole_record_) return recordEnd() - viewStart();
    return span_;
}

bool KxTimeline::following() const { return whole_record_ || follow_; }

void KxTimeline::setView(double start, double span) {
    if (samples_.empty()) return;
    const double margin = recordEnd() - lastSeconds();
    const double lo = firstSeconds() - margin;
    const double hi = recordEnd();
    if (!std::isfinite(span) || span >= hi - lo) {
        whole_record_ = true;
        follow_ = true;
        repaintNow();
        return;
    }
    span_ = std::max(span, kMinSpan);
    start_ = std::clamp(std::isfinite(start) ? start : lo, lo, hi - span_);
    whole_record_ = false;
    // At the end (within half a pixel): the view goes along with new samples.
    follow_ = start_ + span_ >= hi - span_ / std::max(2, plot_->width()) / 2.0;
    repaintNow();
}

void KxTimeline::zoom(double factor, double anchor_seconds) {
    if (samples_.empty() || !(factor > 0.0)) return;
    const double start = viewStart();
    const double span = viewSpan();
    if (!std::isfinite(anchor_seconds)) anchor_seconds = start + span / 2;
    const double new_span = std::max(span * factor, kMinSpan);
    setView(anchor_seconds - (anchor_seconds - start) * new_span / span, new_span);
}

// About the middle of the view; a view that follows keeps the newest sample
// where it is, at the right edge.
void KxTimeline::zoomIn() { zoom(1.0 / kZoomStep, following() ? recordEnd() : viewStart() + viewSpan() / 2); }
void KxTimeline::zoomOut() { zoom(kZoomStep, following() ? recordEnd() : viewStart() + viewSpan() / 2); }

void KxTimeline::showWholeRecord() {
    whole_record_ = true;
    follow_ = true;
    repaintNow();
}

void KxTimeline::scrollBy(double views) {
    if (samples_.empty()) return;
    const double span = viewSpan();
    if (whole_record_) return;
    setView(viewStart() + views * span, span);
}

void KxTimeline::scrollToNewest() {
    if (whole_record_) return;
    setView(recordEnd() - span_, span_);
}

QWidget* KxTimeline::plotArea() const { return plot_; }

int KxTimeline::sampleAtOrBefore(double seconds) const {
    const auto it = std::upper_bound(samples_.begin(), samples_.end(), seconds,
                                     [](double t, const Sample& s) { return t < s.seconds; });
    return static_cast<int>(it - samples_.begin()) - 1;
}

QString KxTimeline::describeAt(const QPoint& pos) const {
    const KxTimelinePlot::Geometry g = plot_->geometry();
    if (samples_.empty() || pos.x() < g.plot_left || pos.x() > g.plot_left + g.plot_width) return {};
    const double t = plot_->seconds_at(g, pos.x());
    // The sample nearest the pointer within a few pixels, else the one whose
    // value the pointer is on.
    const double reach = 4.0 * viewSpan() / g.plot_width;
    int index = sampleAtOrBefore(t);
    int next = index + 1;
    int nearest = -1;
    double best = reach;
    for (int k : {index, next}) {
        if (k < 0 || k >= count()) continue;
        const double d = std::abs(samples_[static_cast<std::size_t>(k)].seconds - t);
        if (d <= best) best = d, nearest = k;
    }
    const int shown = nearest >= 0 ? nearest : index;
    if (shown < 0) return {};
    const Sample& s = samples_[static_cast<std::size_t>(shown)];
    QString text = QStringLiteral("%1 %2 at %3 s").arg(sample_name_).arg(s.number).arg(seconds_text(s.seconds, 6));
    const int row = plot_->row_at(g, pos.y());
    if (row >= 0) text += QStringLiteral("\n%1: %2").arg(plot_->row_label(row)).arg((s.bits >> row) & 1);
    return text;
}

QPoint KxTimeline::samplePoint(int index, int row) const {
    const KxTimelinePlot::Geometry g = plot_->geometry();
    const double x = index >= 0 && index < count() ? plot_->x_of(g, sample(index).seconds) : -1.0;
    const double y = plot_->row_top(g, std::clamp(row, 0, std::max(0, rows() - 1))) + g.row_height / 2;
    return QPointF(x, y).toPoint();
}

QSize KxTimeline::sizeHint() const {
    const int rows_height = rows() * 14 + (static_cast<int>(groups_.size()) - 1) * kGroupGap;
    return {760, rows_height + 3 * fontMetrics().height() + 60};
}

QSize KxTimeline::minimumSizeHint() const { return {80, 60}; }

void KxTimeline::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomIn();
        break;
    case Qt::Key_Minus:
        zoomOut();
        break;
    case Qt::Key_Left:
        scrollBy(-0.1);
        break;
    case Qt::Key_Right:
        scrollBy(0.1);
        break;
    case Qt::Key_PageUp:
        scrollBy(-0.9);
        break;
    case Qt::Key_PageDown:
        scrollBy(0.9);
        break;
    case Qt::Key_Home:
        if (!whole_record_) setView(firstSeconds() - (recordEnd() - lastSeconds()), span_);
        break;
    case Qt::Key_End:
        scrollToNewest();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// New samples are painted now when the last paint is a frame ago, else once
// a frame has passed (when the event loop runs again).
void KxTimeline::changed() {
    if (!since_paint_.isValid() || since_paint_.elapsed() >= kFrameMs) {
        repaintNow();
    } else if (!pending_.isActive()) {
        pending_.start(kFrameMs);
    }
}

void KxTimeline::repaintNow() {
    pending_.stop();
    since_paint_.restart();
    syncScrollBar();
    plot_->update();
}

void KxTimeline::syncScrollBar() {
    syncing_ = true;
    if (samples_.empty() || whole_record_) {
        bar_->setRange(0, 0);
        bar_->setPageStep(kScrollUnits);
    } else {
        const double margin = recordEnd() - lastSeconds();
        const double lo = firstSeconds() - margin;
        const double extent = recordEnd() - lo;
        const int page = std::clamp(static_cast<int>(std::lround(viewSpan() / extent * kScrollUnits)), 1, kScrollUnits);
        bar_->setPageStep(page);
        bar_->setSingleStep(std::max(1, page / 10));
        bar_->setRange(0, kScrollUnits - page);
        bar_->setValue(static_cast<int>(std::lround((viewStart() - lo) / extent * kScrollUnits)));
    }
    syncing_ = false;
}

void KxTimeline::scrolled(int value) {
    if (syncing_ || samples_.empty() || whole_record_) return;
    const double margin = recordEnd() - lastSeconds();
    const double lo = firstSeconds() - margin;
    const double extent = recordEnd() - lo;
    setView(lo + static_cast<double>(value) / kScrollUnits * extent, span_);
}

}  // namespace kxui
