#pragma once
// The hex file viewer: shows the chosen file's text as it is on disk. A new viewer is made for
// every view; while it is shown the main window is disabled.

#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TfrmDateiAnzeigen;
}

class TfrmDateiAnzeigen : public QWidget {
    Q_OBJECT

public:
    // mainWindow is the parent (for placement and lifetime) and the window disabled while the
    // viewer is shown. showError reports a file that cannot be opened.
    TfrmDateiAnzeigen(QWidget *mainWindow, const QString &fileName,
                      std::function<void(const QString &error)> showError);
    ~TfrmDateiAnzeigen() override;

    std::unique_ptr<Ui::TfrmDateiAnzeigen> ui;

    void frmDateiAnzeigenShow();
    void Button1Click();
    void frmDateiAnzeigenDestroy();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void LoadFile();

    // Cleared as soon as the main window starts to die (before it deletes this viewer), so the
    // viewer never touches a half-destroyed window.
    QWidget *FMainWindow;
    QString FFileName;
    std::function<void(const QString &)> FShowError;
    bool FShown = false;
};
