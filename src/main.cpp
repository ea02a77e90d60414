// Program entry: the application, its title, the main window, and the message loop.

#include "config/SettingsStore.h"
#include "gui/Dialogs.h"
#include "gui/Unit1.h"
#include "gui/WindowLook.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    settings::InstallPortResolver();
    TQtDialogs dialogs;
    TForm1 form(dialogs);
    form.show();
    CentreOnScreen(&form); // after show(), when the frame's size is known
    return app.exec();
}
