// The drawing and the pointer of the digital strip chart (timeline.h): the
// plot area under the chart's scroll bar and buttons. Its state lives in the
// chart, which it reads as a friend. Internal to platform/ui.
#pragma once

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "timeline.h"

namespace kxui {

// Gaps in pixels: between the lane, the rows and the axis; between two
// groups of rows; right of the plot.
constexpr int kAxisGap = 4;
constexpr int kGroupGap = 6;
constexpr int kRightMargin = 8;

// Seconds with 0..9 decimals.
inline QString seconds_text(double seconds, int decimals) {
    return QString::number(seconds, 'f', std::clamp(decimals, 0, 9));
}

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

}  // namespace kxui
