// Program entry: the application, its title, the main window, and the message loop.

#include "Dialogs.h"
#include "Unit1.h"
#include "WindowLook.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    // Answered before any window exists, so it works without a display; every other argument is
    // left to Qt as before.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("velmora %s\n", VELMORA_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    TQtDialogs dialogs;
    TForm1 form(dialogs);
    form.show();
    CentreOnScreen(&form); // after show(), when the frame's size is known
    return app.exec();
}
