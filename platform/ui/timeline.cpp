// The digital strip chart: samples kept in time order, a view over them, and
// a plot that draws one pixel column at a time (a column that holds several
// samples shows what its rows did there: steady, or a bar where they
// changed), so that a paint costs the samples in view plus the columns,
// whatever the zoom.

#include "timeline.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kxui {

namespace {

constexpr int kScrollUnits = 1000000;
constexpr double kMinSpan = 1e-6;  // one microsecond across the plot
constexpr int kFrameMs = 33;       // about 30 paints a second at most
constexpr int kAxisGap = 4;
constexpr int kGroupGap = 6;
constexpr int kRightMargin = 8;
constexpr double kZoomStep = 2.0;

const QColor kGroupColors[] = {QColor(0, 150, 0), QColor(0, 105, 200), QColor(220, 130, 0), QColor(150, 0, 150)};

QString seconds_text(double seconds, int decimals) { return QString::number(seconds, 'f', std::clamp(decimals, 0, 9)); }

}  // namespace

// The drawing and the pointer of the chart; its state lives in the chart.
class KxTimelinePlot : public QWidget {
public:
    explicit KxTimelinePlot(KxTimeline* owner) : QWidget(owner), owner_(owner) {
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(false);
        setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    // Where things are, for the current size and font.
    struct Geometry {
        int label_width;
        int lane_top, lane_height;
        int rows_top, rows_height;
        int axis_top;
        double row_height;
        int plot_left, plot_width;
    };

    Geometry geometry() const {
        Geometry g{};
        const QFontMetrics fm = fontMetrics();
        QString widest = owner_->sample_name_ + QStringLiteral("s: 0000000");
        for (const QString& name : owner_->groups_) {
            const QString label = name + QStringLiteral(" 00");
            if (fm.horizontalAdvance(label) > fm.horizontalAdvance(widest)) widest = label;
        }
        g.label_width = fm.horizontalAdvance(widest) + 10;
        g.plot_left = g.label_width;
        g.plot_width = std::max(1, width() - g.label_width - kRightMargin);
        g.lane_top = 2;
        g.lane_height = fm.height() + 2;
        const int axis_height = fm.height() + 8;
        g.rows_top = g.lane_top + g.lane_height + kAxisGap;
        g.axis_top = std::max(g.rows_top + 1, height() - axis_height);
        const int groups = std::max<int>(1, static_cast<int>(owner_->groups_.size()));
        g.rows_height = std::max(1, g.axis_top - kAxisGap - g.rows_top - (groups - 1) * kGroupGap);
        g.row_height = std::max(1.0, static_cast<double>(g.rows_height) / std::max(1, owner_->rows()));
        return g;
    }

    double row_top(const Geometry& g, int row) const {
        const int group = row / std::max(1, owner_->rows_per_group_);
        return g.rows_top + row * g.row_height + group * kGroupGap;
    }
    // The row at height y, -1 outside the rows.
    int row_at(const Geometry& g, double y) const {
        for (int row = 0; row < owner_->rows(); ++row) {
            const double top = row_top(g, row);
            if (y >= top && y < top + g.row_height) return row;
        }
        return -1;
    }
    QString row_label(int row) const {
        const int per = std::max(1, owner_->rows_per_group_);
        const int group = row / per;
        const QString name = group < owner_->groups_.size() ? owner_->groups_[group] : QString();
        return (name.isEmpty() ? QString() : name + QLatin1Char(' ')) + QString::number(row % per + 1);
    }
    double seconds_at(const Geometry& g, double x) const {
        return owner_->viewStart() + (x - g.plot_left) / g.plot_width * owner_->viewSpan();
    }
    double x_of(const Geometry& g, double seconds) const {
        return g.plot_left + (seconds - owner_->viewStart()) / owner_->viewSpan() * g.plot_width;
    }

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            const auto* help = static_cast<QHelpEvent*>(e);
            const QString text = owner_->describeAt(help->pos());
            if (text.isEmpty()) QToolTip::hideText();
            else QToolTip::showText(help->globalPos(), text, this);
            return true;
        }
        return QWidget::event(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        dragging_ = true;
        drag_x_ = e->position().x();
        drag_start_ = owner_->viewStart();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!dragging_) return;
        const Geometry g = geometry();
        const double dx = e->position().x() - drag_x_;
        owner_->whole_record_ = false;
        owner_->setView(drag_start_ - dx / g.plot_width * owner_->viewSpan(), owner_->viewSpan());
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }
    void wheelEvent(QWheelEvent* e) override {
        const QPoint delta = e->angleDelta();
        if (delta.isNull()) return;
        if (delta.x() != 0 || (e->modifiers() & Qt::ShiftModifier)) {
            const int steps = delta.x() != 0 ? delta.x() : delta.y();
            owner_->scrollBy(-steps / 120.0 * 0.1);
        } else {
            const Geometry g = geometry();
            owner_->zoom(std::pow(0.8, delta.y() / 120.0), seconds_at(g, e->position().x()));
        }
        e->accept();
    }
    void keyPressEvent(QKeyEvent* e) override { owner_->keyPressEvent(e); }

private:
    KxTimeline* owner_;
    bool dragging_ = false;
    double drag_x_ = 0.0;
    double drag_start_ = 0.0;
};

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
