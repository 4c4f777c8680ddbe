// The control kinds that Qt has no widget for: a round LED, a two-state
// switch, and text in columns at pixel offsets (list rows and their header).
// Forms name them as custom widgets; the loader creates them by class name.
#pragma once

#include <QColor>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QPointer>
#include <QSpinBox>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <vector>

namespace kxui {

// A lamp: lit in its on-colour when the value is 1, a dark shade of it at 0.
class KxLed : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue USER true)
    Q_PROPERTY(QColor onColor READ onColor WRITE setOnColor)

public:
    explicit KxLed(QWidget* parent = nullptr);
    int value() const { return value_; }
    void setValue(int value);
    QColor onColor() const { return on_color_; }
    void setOnColor(const QColor& color);
    QSize sizeHint() const override { return {18, 18}; }
    QSize minimumSizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int value_ = 0;
    QColor on_color_{0x00, 0xE0, 0x00};
};

// A slide switch with a label on each side; the active side reads bold.
// Clicking it or pressing Space flips it and emits flipped().
class KxSwitch : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue USER true)
    Q_PROPERTY(QString offText READ offText WRITE setOffText)
    Q_PROPERTY(QString onText READ onText WRITE setOnText)

public:
    explicit KxSwitch(QWidget* parent = nullptr);
    int value() const { return value_; }
    void setValue(int value);
    QString offText() const { return off_text_; }
    void setOffText(const QString& text);
    QString onText() const { return on_text_; }
    void setOnText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void flipped();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void flip();
    int value_ = 0;
    QString off_text_ = QStringLiteral("Off");
    QString on_text_ = QStringLiteral("On");
};

// Numerics that take a typed number beyond their limits and correct it to
// the nearest limit when the edit ends. Qt's own refuse the keystroke that
// goes beyond, so "256" typed into a 0..255 field would be 25. Forms name
// them QSpinBox and QDoubleSpinBox; the loader creates these instead.
class KxSpinBox : public QSpinBox {
    Q_OBJECT

public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;
};

class KxDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    using QDoubleSpinBox::QDoubleSpinBox;

protected:
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;
};

// Text split into columns: each piece starts at a pixel offset from the left.
struct Column {
    int offset;
    QString text;
};
// "\033p<n>l" starts a column at n pixels; text before the first escape
// starts at 0. Malformed escapes are shown as text.
std::vector<Column> parse_columns(const QString& label);
// Where each column starts in `rect`: its offset times `scale`.
std::vector<int> column_lefts(const QRect& rect, const std::vector<Column>& columns, double scale = 1.0);
void draw_columns(QPainter& painter, const QRect& rect, const std::vector<Column>& columns, double scale = 1.0);
int columns_width(const QFontMetrics& metrics, const std::vector<Column>& columns);
// How far the columns of `list` are stretched: a list whose form sets
// "stretchColumns" (one that takes all the room its window has beyond its
// natural size) keeps the offsets as they are up to the window's natural
// size and spreads them in proportion over the room beyond; other lists keep
// the offsets as they are.
double column_scale(const QListWidget* list);

// Draws list rows with their column escapes.
class ColumnDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A static header over a column list: `columns` is "20:Ch;90:Range (V);…"
// (offset, colon, title; semicolons between), since form files cannot hold
// the escape character. A header whose form names its list ("list", the
// list's object name) follows that list: its columns start where the rows'
// columns start, however the list is placed, sized or stretched.
class KxColumnLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString columns READ columns WRITE setColumns)
    // Pixels from the widget's edge to where offset 0 starts (a list's
    // frame), for a header that follows no list.
    Q_PROPERTY(int inset READ inset WRITE setInset)

public:
    explicit KxColumnLabel(QWidget* parent = nullptr);
    QString columns() const { return spec_; }
    void setColumns(const QString& spec);
    int inset() const { return frame_inset_; }
    void setInset(int inset) { frame_inset_ = inset; update(); }
    void follow(QListWidget* list);
    // Where each column's title starts, in this widget's coordinates.
    std::vector<int> titleLefts() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect columnsRect() const;
    double scale() const;

    QString spec_;
    std::vector<Column> columns_;
    int frame_inset_ = 2;
    QPointer<QListWidget> list_;
};

// The start of each column of row `row` of `list`, in the coordinates of the
// list's viewport, as the list draws them.
std::vector<int> row_column_lefts(const QListWidget* list, int row);

}  // namespace kxui
