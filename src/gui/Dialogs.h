#pragma once
// Every message box, file dialog and error box of the program goes through this seam, so tests can
// answer them without a modal window.

#include <QString>

class QWidget;

enum class MsgIcon { Error, Warning, Information };
enum class MsgButtons { Ok, YesNo }; // YesNo always has No as the default button
enum class MsgAnswer { Ok, Yes, No };

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // Message `number` (1 to 20) of the message table with its title and text.
    virtual MsgAnswer ShowMessage(QWidget *parent, int number, const QString &title,
                                  const QString &text, MsgIcon icon, MsgButtons buttons) = 0;
    // Empty result: the user cancelled. The save dialog never asks about overwriting itself.
    virtual QString SaveFileName(QWidget *parent, const QString &filter,
                                 const QString &defaultSuffix) = 0;
    // Accepts a name that does not exist.
    virtual QString OpenFileName(QWidget *parent, const QString &filter) = 0;
    // A failure the program does not check (a file, a number, a settings write).
    virtual void ShowError(QWidget *parent, const QString &text) = 0;
};

class TQtDialogs : public TDialogs {
public:
    MsgAnswer ShowMessage(QWidget *parent, int number, const QString &title, const QString &text,
                          MsgIcon icon, MsgButtons buttons) override;
    QString SaveFileName(QWidget *parent, const QString &filter,
                         const QString &defaultSuffix) override;
    QString OpenFileName(QWidget *parent, const QString &filter) override;
    void ShowError(QWidget *parent, const QString &text) override;
};
