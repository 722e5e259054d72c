/*
 * Implements the form-building helpers. Each make* function creates a child of the given parent,
 * names it and places it at absolute geometry through named(), then sets the few defaults the tool
 * relies on. The colour helpers edit a copy of the widget's palette and set it back. centreOn
 * turns the owner's frame, or else the primary screen, into an area for the core centring routine.
 */
#include "app/window/FormUtil.h"

#include "diag/MsgBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace mp::ui {

namespace {
// Gives the widget a Latin-1 object name so findChild can locate it by name, then sets its
// geometry, and returns the same widget for chaining.
template <class W> W* named(W* w, const char* name, QRect geom) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geom);
    return w;
}
} // namespace

QString gridListStyle(const char* lineColour) {
    return QString("QTreeView::item { border-right: 1px solid %1; border-bottom: 1px solid %1; }"
                   "QTreeView::item:selected { background: palette(highlight); color: "
                   "palette(highlighted-text); }")
        .arg(lineColour);
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect geom) {
    return named(new QLabel(text, parent), name, geom);
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, QRect geom) {
    auto* b = named(new QPushButton(text, parent), name, geom);
    // With autoDefault off, a focused button does not become the dialog's default, so Enter in an
    // edit does not press it.
    b->setAutoDefault(false);
    return b;
}

QCheckBox* makeCheckBox(QWidget* parent, const char* name, const QString& text, QRect geom) {
    return named(new QCheckBox(text, parent), name, geom);
}

QRadioButton* makeRadio(QWidget* parent, const char* name, const QString& text, QRect geom) {
    return named(new QRadioButton(text, parent), name, geom);
}

QComboBox* makeCombo(QWidget* parent, const char* name, QRect geom) {
    auto* c = named(new QComboBox(parent), name, geom);
    // Drop-down lists of the tool are pick-only.
    c->setEditable(false);
    c->setMaxVisibleItems(20);
    return c;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, const QString& text, QRect geom, int maxLength) {
    auto* e = named(new QLineEdit(text, parent), name, geom);
    // A maxLength of 0 or less keeps QLineEdit's own limit.
    if (maxLength > 0) e->setMaxLength(maxLength);
    return e;
}

QGroupBox* makeGroup(QWidget* parent, const char* name, const QString& title, QRect geom) {
    return named(new QGroupBox(title, parent), name, geom);
}

QFrame* makePanel(QWidget* parent, const char* name, QRect geom, bool sunken) {
    auto* f = named(new QFrame(parent), name, geom);
    f->setFrameShape(sunken ? QFrame::Panel : QFrame::NoFrame);
    f->setFrameShadow(sunken ? QFrame::Sunken : QFrame::Plain);
    return f;
}

QPlainTextEdit* makeMemo(QWidget* parent, const char* name, QRect geom, bool fixedPitch) {
    auto* m = named(new QPlainTextEdit(parent), name, geom);
    // Memos start read-only, and fixedPitch switches them to the 9-point system fixed font.
    m->setReadOnly(true);
    if (fixedPitch) m->setFont(fixedFont());
    return m;
}

// Unlike the make* helpers, a caption gets no object name.
QLabel* makeCaption(QWidget* parent, const QString& text, QRect geom) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(geom);
    l->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    return l;
}

void setColors(QWidget* w, const QColor& background, const QColor& text) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    // The disabled text colour is set too, so a label keeps its colour while its window is
    // disabled.
    p.setColor(QPalette::Disabled, QPalette::WindowText, text);
    w->setPalette(p);
    // Without autoFillBackground, a label or frame does not paint the Window colour.
    w->setAutoFillBackground(true);
}

void setTextColor(QWidget* w, const QColor& text) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Disabled, QPalette::WindowText, text);
    w->setPalette(p);
}

void setPointSize(QWidget* w, int points, bool bold) {
    QFont f = w->font();
    f.setPointSize(points);
    f.setBold(bold);
    w->setFont(f);
}

QColor fromBgr(uint32_t bgr) {
    // The low byte is red: 0x000000FF gives pure red and 0x00FF0000 gives pure blue.
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}
QColor buttonFace() {
    return QColor(240, 240, 240);
}
QColor windowColor() {
    return QColor(255, 255, 255);
}
QColor windowText() {
    return QColor(0, 0, 0);
}

bool enabledOwn(const QWidget* w) {
    // WA_ForceDisabled is set only by the widget's own setEnabled(false), whereas isEnabled also
    // turns false under a disabled parent.
    return !w->testAttribute(Qt::WA_ForceDisabled);
}

void centreOn(QWidget* w, const QWidget* owner) {
    QRect area;
    if (owner) {
        area = owner->frameGeometry();
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        area = s->geometry();
    }
    // For example, a 1000×800 owner at 100,50 and a 340×480 dialog give (100 + 330, 50 + 160) =
    // (430, 210).
    const WindowPos pos =
        mp::centreOn(area.left(), area.top(), area.width(), area.height(), w->width(), w->height());
    w->move(pos.left, pos.top);
}

QFont fixedFont(int points) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(points);
    return f;
}

} // namespace mp::ui
