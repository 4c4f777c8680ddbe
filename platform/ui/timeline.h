// A digital strip chart, as a logic analyser draws its signals: rows of
// one-bit signals in named groups, each a step line along a time axis with
// one step per sample at the sample's time, and a lane of tick marks, one per
// sample. Forms name it KxTimeline; the program feeds it through
// PlotDigitalSamples (userint.h).
//
// The view scrolls (the bar under it, dragging, Shift+wheel, the arrow keys,
// Home and End) and zooms (the wheel, about the pointer; + and -; the
// buttons); "Whole Record" shows every sample. While the view reaches the
// newest sample it follows the samples that come, keeping its zoom (or
// keeping the whole record in view). Hovering shows the sample under the
// pointer. It repaints at most about 30 times a second however fast samples
// come (a strip chart needs no more, and a wait loses less time to it), and
// shows the last of them once the event loop runs.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>

class QScrollBar;
class QToolButton;

namespace kxui {

class KxTimelinePlot;

class KxTimeline : public QWidget {
    Q_OBJECT
    // Group names, semicolons between ("Raw;Conditioned;Latched"): group g
    // holds rows g * rowsPerGroup ... of the bits, top to bottom.
    Q_PROPERTY(QString groups READ groups WRITE setGroups)
    Q_PROPERTY(int rowsPerGroup READ rowsPerGroup WRITE setRowsPerGroup)
    // What one sample is called in the hover text ("Interrupt").
    Q_PROPERTY(QString sampleName READ sampleName WRITE setSampleName)

public:
    struct Sample {
        std::uint64_t number;
        double seconds;
        std::uint64_t bits;  // bit k: row k
    };

    explicit KxTimeline(QWidget* parent = nullptr);
    ~KxTimeline() override;

    QString groups() const { return groups_.join(QLatin1Char(';')); }
    void setGroups(const QString& spec);
    int rowsPerGroup() const { return rows_per_group_; }
    void setRowsPerGroup(int rows);
    QString sampleName() const { return sample_name_; }
    void setSampleName(const QString& name) { sample_name_ = name; }
    int rows() const;

    // Samples after the last one; a time before the last one's is taken as
    // the last one's. The oldest go beyond the capacity.
    void append(const Sample* samples, int count);
    void clear();
    // At least 1; the oldest samples go when it shrinks.
    void setCapacity(int capacity);
    int capacity() const { return capacity_; }
    int count() const { return static_cast<int>(samples_.size()); }
    const Sample& sample(int index) const { return samples_[static_cast<std::size_t>(index)]; }

    // The view: its first second and its length.
    double viewStart() const;
    double viewSpan() const;
    // Whether new samples move the view along.
    bool following() const;
    bool showsWholeRecord() const { return whole_record_; }
    void zoom(double factor, double anchor_seconds);
    void zoomIn();
    void zoomOut();
    void showWholeRecord();
    // Moves the view by a fraction of its length (negative: back in time).
    void scrollBy(double views);
    void scrollToNewest();

    // The plot area (where rows, ticks and the axis are drawn) and the text
    // its hover shows at `pos` in it (empty where there is no sample).
    QWidget* plotArea() const;
    QString describeAt(const QPoint& pos) const;
    // Where sample `index` draws its step in row `row`, in the plot area.
    QPoint samplePoint(int index, int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class KxTimelinePlot;
    void setView(double start, double span);
    void changed();
    void repaintNow();
    void syncScrollBar();
    void scrolled(int value);
    double firstSeconds() const { return samples_.empty() ? 0.0 : samples_.front().seconds; }
    double lastSeconds() const { return samples_.empty() ? 0.0 : samples_.back().seconds; }
    double recordEnd() const;
    // Index of the last sample at or before `seconds` (-1 when none).
    int sampleAtOrBefore(double seconds) const;

    std::deque<Sample> samples_;
    int capacity_ = 1000000;
    QStringList groups_;
    int rows_per_group_ = 16;
    QString sample_name_ = QStringLiteral("Sample");
    bool whole_record_ = true;
    bool follow_ = true;
    double start_ = 0.0;
    double span_ = 1.0;
    bool syncing_ = false;
    QElapsedTimer since_paint_;
    QTimer pending_;
    KxTimelinePlot* plot_ = nullptr;
    QScrollBar* bar_ = nullptr;
};

}  // namespace kxui
