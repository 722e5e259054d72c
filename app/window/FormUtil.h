// Small helpers for building forms the way the tool's forms are laid out:
// absolute geometry, every control named after its component so that code
// and tests find it by name.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <string>
#include <string_view>

class QWidget;
class QLabel;
class QPushButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QGroupBox;
class QFrame;
class QRadioButton;
class QToolButton;
class QPlainTextEdit;

namespace mp::ui {

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect geom);
QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, QRect geom);
QCheckBox* makeCheckBox(QWidget* parent, const char* name, const QString& text, QRect geom);
QRadioButton* makeRadio(QWidget* parent, const char* name, const QString& text, QRect geom);
QComboBox* makeCombo(QWidget* parent, const char* name, QRect geom);
QLineEdit* makeEdit(QWidget* parent, const char* name, const QString& text, QRect geom, int maxLength = 0);
QGroupBox* makeGroup(QWidget* parent, const char* name, const QString& title, QRect geom);
QFrame* makePanel(QWidget* parent, const char* name, QRect geom, bool sunken = false);
QPlainTextEdit* makeMemo(QWidget* parent, const char* name, QRect geom, bool fixedPitch = false);

// A caption label placed left of a control.
QLabel* makeCaption(QWidget* parent, const QString& text, QRect geom);

// The style sheet of a list with grid lines between its cells. A sheet that
// styles the items takes the selection's look from the sheet as well, so it
// names it too: without, a selected row of a window that does not have the
// focus (a modal editor just closed over it) paints white on white.
QString gridListStyle(const char* lineColour = "#D4D4D4");

// Background and text colour of a label or panel.
void setColors(QWidget* w, const QColor& background, const QColor& text);
void setTextColor(QWidget* w, const QColor& text);
void setPointSize(QWidget* w, int points, bool bold = false);

// Colours of the tool's palette, given as the 0x00BBGGRR values it uses.
QColor fromBgr(uint32_t bgr);
QColor buttonFace();
QColor windowColor();
QColor windowText();

// A control's own enabled state, whatever its parents are: the tool reads
// a button's state while the window around it is disabled for a scan.
bool enabledOwn(const QWidget* w);

// Places w centred on owner (halves rounded toward zero), or on the screen
// when there is no owner.
void centreOn(QWidget* w, const QWidget* owner);

QFont fixedFont(int points = 9);

// Profile-file texts are 8-bit; Latin-1 keeps every byte as it was on the way
// in and out of a control.
inline QString qs(std::string_view s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}
inline std::string ss(const QString& s) {
    return s.toLatin1().toStdString();
}

} // namespace mp::ui
