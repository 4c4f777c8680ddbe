/*
 * Paints and drives the panel's own widgets: a lamp, a two-position switch, spin boxes that
 * tolerate out-of-range typing, and text laid out in columns. Setters store the state and request
 * a repaint; the paint handlers combine it with the enabled flag, so dimming keeps no state here.
 * Column text follows one path: parse_columns yields offsets, column_scale the stretch,
 * column_lefts the pixels, and draw_columns paints. List rows and the title strip share that path,
 * which keeps titles over their columns as the window widens.
 */
#include "widgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace kxui {

// ---- LED ------------------------------------------------------------------

KxLed::KxLed(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KxLed::setValue(int value) {
    // Any non-zero value counts as lit, so 5 after 1 is no change and costs no repaint.
    const int lit = value != 0 ? 1 : 0;
    if (lit == value_) return;
    value_ = lit;
    update();
}

void KxLed::setOnColor(const QColor& color) {
    if (color == on_color_) return;
    on_color_ = color;
    update();
}

void KxLed::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 pixels taken off leave room for the outline, which is centred on the lamp's edge. A
    // 20x16 widget gives side 14 and a lamp at (3, 1).
    const int side = std::min(width(), height()) - 2;
    const QRectF lamp((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    // Dimmed, the lamp still tells lit from dark, in a greyed shade.
    const QColor grey(0xA0, 0xA0, 0xA0);
    // Each channel is averaged with the grey: 0x00FF00 becomes 0x50CF50, so the hue still shows.
    const QColor base = isEnabled() ? on_color_
                                    : QColor((on_color_.red() + grey.red()) / 2, (on_color_.green() + grey.green()) / 2,
                                             (on_color_.blue() + grey.blue()) / 2);
    // The glow's centre sits up and left of the lamp's, which gives a highlight. The far rim lies
    // beyond the gradient's radius and takes its end colour.
    QRadialGradient glow(lamp.center() - QPointF(side / 5.0, side / 5.0), side * 0.7);
    if (value_) {
        glow.setColorAt(0.0, base.lighter(170));
        glow.setColorAt(1.0, base);
    } else {
        glow.setColorAt(0.0, base.darker(300));
        glow.setColorAt(1.0, base.darker(500));
    }
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
    p.setBrush(glow);
    p.drawEllipse(lamp);
}

// ---- Switch ---------------------------------------------------------------

namespace {
constexpr int kTrackWidth = 34;
constexpr int kTrackHeight = 16;
constexpr int kGap = 5;
}  // namespace

KxSwitch::KxSwitch(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// Does not emit flipped(): only flip(), reached from mouse and keyboard, does, so a change made by
// the program is not taken for one made by the user.
void KxSwitch::setValue(int value) {
    const int on = value != 0 ? 1 : 0;
    if (on == value_) return;
    value_ = on;
    update();
}

void KxSwitch::setOffText(const QString& text) {
    off_text_ = text;
    // sizeHint() depends on both texts and the size policy is Fixed, so the layout has to be told
    // to ask again.
    updateGeometry();
    update();
}

void KxSwitch::setOnText(const QString& text) {
    on_text_ = text;
    updateGeometry();
    update();
}

// Both texts are measured in bold although only the active one is drawn so; otherwise the width
// needed would change with each flip. Texts 20 and 16 pixels wide give 20 + 5 + 34 + 5 + 16 + 4 =
// 84.
QSize KxSwitch::sizeHint() const {
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics m(bold);
    const int w = m.horizontalAdvance(off_text_) + kGap + kTrackWidth + kGap + m.horizontalAdvance(on_text_) + 4;
    return {w, std::max(m.height(), kTrackHeight) + 6};
}

void KxSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics m(bold);
    const int off_w = m.horizontalAdvance(off_text_);
    const QRect off_rect(2, 0, off_w, height());
    // QRect::right() is the last pixel inside, hence the + 1 before each gap. With an off text of
    // 20 pixels the track covers 27 to 60 and the on text starts at 66.
    const QRect track(off_rect.right() + 1 + kGap, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight);
    const QRect on_rect(track.right() + 1 + kGap, 0, width() - track.right() - kGap - 1, height());

    const QPalette& pal = palette();
    const QColor active = isEnabled() ? pal.color(QPalette::WindowText) : pal.color(QPalette::Disabled, QPalette::WindowText);
    const QColor inactive = pal.color(QPalette::Disabled, QPalette::WindowText);
    p.setFont(value_ ? font() : bold);
    p.setPen(value_ ? inactive : active);
    p.drawText(off_rect, Qt::AlignVCenter | Qt::AlignLeft, off_text_);
    p.setFont(value_ ? bold : font());
    p.setPen(value_ ? active : inactive);
    p.drawText(on_rect, Qt::AlignVCenter | Qt::AlignLeft, on_text_);

    const QColor fill = !isEnabled() ? QColor(0xC8, 0xC8, 0xC8) : value_ ? QColor(0x2E, 0x7D, 0xD2) : QColor(0x8A, 0x8A, 0x8A);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    const int knob = kTrackHeight - 4;
    // Both positions leave 2 pixels of track beside the 12-pixel knob: on a track from 27 to 60 it
    // covers 29 to 40 when off and 47 to 58 when on.
    const int knob_x = value_ ? track.right() - knob - 1 : track.left() + 2;
    p.setBrush(QColor(0xFA, 0xFA, 0xFA));
    p.drawEllipse(QRect(knob_x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        p.setPen(QPen(pal.color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-2, -2, 2, 2), kTrackHeight / 2.0 + 2, kTrackHeight / 2.0 + 2);
    }
}

// The new value is stored before the signal goes out, so a slot that reads the switch sees the
// state the user chose.
void KxSwitch::flip() {
    value_ = value_ ? 0 : 1;
    update();
    emit flipped();
}

void KxSwitch::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the widget does not flip, so dragging off the switch cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        flip();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void KxSwitch::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        flip();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Numerics ---------------------------------------------------------------

namespace {

// The number part of a spin box's text: without prefix, suffix and spaces.
QString number_part(const QString& text, const QString& prefix, const QString& suffix) {
    QString t = text;
    if (!prefix.isEmpty() && t.startsWith(prefix)) t.remove(0, prefix.size());
    if (!suffix.isEmpty() && t.endsWith(suffix)) t.chop(suffix.size());
    return t.trimmed();
}

// The start of a number that more keystrokes can complete.
bool number_start(const QString& t, bool decimals) {
    static const QStringList starts{"", "-", "+"};
    static const QStringList decimal_starts{".", "-.", "+."};
    return starts.contains(t) || (decimals && decimal_starts.contains(t));
}

}  // namespace

// Turns the base class's refusal of an out-of-range number into Intermediate, so the user can go
// on typing and fixup() clamps the result. With limits 0 to 100, "250" may be typed and ends as
// "100". Digits too many for 64 bits are still refused.
QValidator::State KxSpinBox::validate(QString& text, int& pos) const {
    const QValidator::State own = QSpinBox::validate(text, pos);
    if (own != QValidator::Invalid) return own;
    const QString t = number_part(text, prefix(), suffix());
    bool ok = false;
    t.toLongLong(&ok);
    return ok || number_start(t, false) ? QValidator::Intermediate : QValidator::Invalid;
}

void KxSpinBox::fixup(QString& text) const {
    bool ok = false;
    const qlonglong v = number_part(text, prefix(), suffix()).toLongLong(&ok);
    if (!ok) return QSpinBox::fixup(text);
    // Clamping in 64 bits comes before the cast, so a number such as 3000000000 cannot wrap in
    // int. The prefix and suffix go back on because number_part() took them off.
    text = prefix() + textFromValue(static_cast<int>(std::clamp<qlonglong>(v, minimum(), maximum()))) + suffix();
}

QValidator::State KxDoubleSpinBox::validate(QString& text, int& pos) const {
    const QValidator::State own = QDoubleSpinBox::validate(text, pos);
    if (own != QValidator::Invalid) return own;
    const QString t = number_part(text, prefix(), suffix());
    bool ok = false;
    const double v = locale().toDouble(t, &ok);
    return (ok && std::isfinite(v)) || number_start(t, decimals() > 0) ? QValidator::Intermediate
                                                                        : QValidator::Invalid;
}

void KxDoubleSpinBox::fixup(QString& text) const {
    bool ok = false;
    const double v = locale().toDouble(number_part(text, prefix(), suffix()), &ok);
    // Must precede the clamp: NaN compares false with both limits and would pass through
    // std::clamp unchanged.
    if (!ok || !std::isfinite(v)) return QDoubleSpinBox::fixup(text);
    text = prefix() + textFromValue(std::clamp(v, minimum(), maximum())) + suffix();
}

// ---- Columns ----------------------------------------------------------------

std::vector<Column> parse_columns(const QString& label) {
    // Never returns an empty list: a label without escapes is one column at offset 0.
    // "\033p0lName\033p120lValue" gives {0, "Name"} and {120, "Value"}.
    std::vector<Column> out;
    Column current{0, {}};
    qsizetype i = 0;
    while (i < label.size()) {
        if (label[i] == QChar(0x1B) && i + 1 < label.size() && label[i + 1] == QLatin1Char('p')) {
            qsizetype j = i + 2;
            // The digit loop stops once offset reaches 100000, so it stays below 1000000 and
            // cannot overflow. A longer number then fails the test for the closing 'l', and the
            // escape is kept as ordinary text.
            int offset = 0;
            while (j < label.size() && label[j].isDigit() && offset < 100000) offset = offset * 10 + label[j++].digitValue();
            if (j > i + 2 && j < label.size() && label[j] == QLatin1Char('l')) {
                // Drops only the empty column at offset 0 that precedes a leading escape. Later
                // empty columns are kept, since they bound the text of the column before them.
                if (!current.text.isEmpty() || !out.empty() || current.offset != 0) out.push_back(current);
                current = Column{offset, {}};
                i = j + 1;
                continue;
            }
        }
        current.text += label[i++];
    }
    out.push_back(current);
    return out;
}

std::vector<int> column_lefts(const QRect& rect, const std::vector<Column>& columns, double scale) {
    std::vector<int> lefts;
    lefts.reserve(columns.size());
    // Only the offset is stretched, not the rectangle's edge: offset 120 at scale 1.5 in a
    // rectangle starting at 4 gives 184.
    for (const Column& c : columns) lefts.push_back(rect.left() + static_cast<int>(std::lround(c.offset * scale)));
    return lefts;
}

void draw_columns(QPainter& painter, const QRect& rect, const std::vector<Column>& columns, double scale) {
    const std::vector<int> lefts = column_lefts(rect, columns, scale);
    for (size_t k = 0; k < columns.size(); ++k) {
        const int left = lefts[k];
        // A column ends 4 pixels before the next one starts and its text is clipped there; the
        // last runs to the row's edge. Columns whose offsets leave no room, or run backwards, are
        // not drawn.
        const int right = k + 1 < columns.size() ? lefts[k + 1] - 4 : rect.right();
        if (right <= left) continue;
        painter.drawText(QRect(left, rect.top(), right - left, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         columns[k].text);
    }
}

double column_scale(const QListWidget* list) {
    if (list == nullptr || !list->property("stretchColumns").toBool()) return 1.0;
    // The room the window has beyond its natural size (its size hint, what
    // it is shown at) is the list's.
    const QWidget* window = list->window();
    // With a size hint of 600, a window 900 wide is 300 beyond; a viewport of 700 was then 400 at
    // natural size, and the scale is 700 / 400 = 1.75. A window narrower than its hint counts as 0
    // beyond, so columns are not squeezed.
    const int beyond = std::max(0, window->width() - window->sizeHint().width());
    const int at_natural = list->viewport()->width() - beyond;
    if (at_natural <= 0) return 1.0;
    return std::max(1.0, static_cast<double>(list->viewport()->width()) / at_natural);
}

int columns_width(const QFontMetrics& metrics, const std::vector<Column>& columns) {
    int width = 0;
    // Offsets count from the row's left edge, so the width is the furthest reach of a column, not
    // a sum. They stay unscaled because column_scale() depends on the window's size hint, and a
    // stretched width could feed back into it.
    for (const Column& c : columns) width = std::max(width, c.offset + metrics.horizontalAdvance(c.text));
    return width;
}

namespace {
bool has_columns(const QModelIndex& index) {
    return index.data(Qt::DisplayRole).toString().contains(QChar(0x1B));
}
}  // namespace

// Rows without column escapes are drawn as the style draws them (with their
// check boxes, where they have them).
void ColumnDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!has_columns(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString label = opt.text;
    // With the text removed, the style draws the background, selection and other decorations but
    // not the raw escapes; the saved label is drawn over them below.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    // The view uses this painter for other rows too, so pen and font must be restored.
    painter->save();
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(opt.font);
    // For a view that is not a QListWidget the cast gives null, and column_scale() answers 1.
    draw_columns(*painter, opt.rect, parse_columns(label), column_scale(qobject_cast<const QListWidget*>(widget)));
    painter->restore();
}

QSize ColumnDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (index.isValid() && !has_columns(index)) {
        const QSize plain = QStyledItemDelegate::sizeHint(option, index);
        // The minimum height follows the same rule as column rows, so both kinds line up in one
        // list when their fonts agree.
        return {plain.width(), std::max(plain.height(), QFontMetrics(option.font).height() + 4)};
    }
    const QWidget* view = qobject_cast<const QWidget*>(parent());
    const QFontMetrics m(view ? view->font() : option.font);
    const int w = columns_width(m, parse_columns(index.data(Qt::DisplayRole).toString()));
    return {w + 8, m.height() + 4};
}

KxColumnLabel::KxColumnLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Takes "offset:title" parts separated by semicolons, such as "0:Name;120:Value". Only the first
// colon splits, so a title may contain more; a part without a valid number before it becomes a
// title at offset 0, whole.
void KxColumnLabel::setColumns(const QString& spec) {
    spec_ = spec;
    columns_.clear();
    for (const QString& part : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int offset = colon > 0 ? part.left(colon).trimmed().toInt(&ok) : 0;
        columns_.push_back(Column{ok ? offset : 0, ok ? part.mid(colon + 1) : part});
    }
    updateGeometry();
    update();
}

void KxColumnLabel::follow(QListWidget* list) {
    // The old list's filter goes first, or its resizes would still repaint this label. A null list
    // just ends the following.
    if (list_) list_->viewport()->removeEventFilter(this);
    list_ = list;
    if (list_) list_->viewport()->installEventFilter(this);
    update();
}

bool KxColumnLabel::eventFilter(QObject*, QEvent* event) {
    // The list's viewport moved or changed its width: so do the columns.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) update();
    // The event is only observed; returning true would keep the viewport from handling its own
    // resize.
    return false;
}

QRect KxColumnLabel::columnsRect() const {
    int inset = frame_inset_;
    // Both positions are measured in the shared window, so they compare only when the two widgets
    // have the same one; otherwise the fixed inset serves. A viewport at x 22 and a label at 20
    // give inset 2.
    if (list_ && list_->window() == window()) {
        // Where the rows' rectangles start (the viewport's left edge), seen
        // from this widget.
        inset = list_->viewport()->mapTo(window(), QPoint(0, 0)).x() - mapTo(window(), QPoint(0, 0)).x();
    }
    // The 3 pixels kept free at the bottom hold the line paintEvent() draws under the titles.
    return rect().adjusted(inset, 0, 0, -3);
}

double KxColumnLabel::scale() const { return column_scale(list_); }

std::vector<int> KxColumnLabel::titleLefts() const { return column_lefts(columnsRect(), columns_, scale()); }

std::vector<int> row_column_lefts(const QListWidget* list, int row) {
    // item() gives null for a row out of range, which yields an empty result here. Positions are
    // in the viewport's coordinates while titleLefts() uses the label's, so map both to one widget
    // before comparing them.
    const QListWidgetItem* item = list ? list->item(row) : nullptr;
    if (item == nullptr) return {};
    return column_lefts(list->visualItemRect(item), parse_columns(item->text()), column_scale(list));
}

QSize KxColumnLabel::sizeHint() const {
    const QFontMetrics m(font());
    return {columns_width(m, columns_) + 8, m.height() + 6};
}

void KxColumnLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
    p.setPen(palette().color(group, QPalette::WindowText));
    // The same inset a list row's text has inside the list's frame.
    const QRect area = columnsRect();
    draw_columns(p, area, columns_, scale());
    p.setPen(palette().color(group, QPalette::Mid));
    p.drawLine(area.left(), height() - 2, width() - 1, height() - 2);
}

}  // namespace kxui
