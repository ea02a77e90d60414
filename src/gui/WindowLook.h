#pragma once
// The look of the two windows beyond what their .ui files hold: fonts with substitutes for the
// Windows fonts the layout was drawn with, colours, fixed size, title-bar buttons, placement.

#include <QString>

class QFont;
class QWidget;
namespace Ui {
class TForm1;
class TfrmDateiAnzeigen;
} // namespace Ui

// "Tahoma" 13 px on the window and every control, "Terminal" 12 px bold in the dump memo, the red
// complete-erase group (red title, red frame behind the button, red underlined 11 px caption),
// button-face background, fixed client size, system menu and minimise but no maximise.
void ApplyMainWindowLook(QWidget *form, const Ui::TForm1 &ui);

// "Tahoma" 11 px, "Courier New" 11 px in the text view, fixed size, only a close button.
void ApplyViewerLook(QWidget *viewer, const Ui::TfrmDateiAnzeigen &ui);

// Places a window in the middle of the available desktop of its screen. The frame counts only
// once the window has been shown; before that its client area is centred.
void CentreOnScreen(QWidget *w);
// Places a window centred over another one's frame, kept inside the available desktop.
void CentreOver(QWidget *w, QWidget *parent);

// The family that stands in for "Tahoma": Tahoma itself where installed, else a sans of about
// its width (Liberation Sans or Arimo), else the desktop's sans.
QString SansFamily();
// The family that stands in for "Courier New": Courier New, else a metric twin, else the
// system's fixed font.
QString CourierFamily();
// The dump memo's font: "Terminal" where installed, else the system's fixed font; 12 px bold.
QFont TerminalFont();
