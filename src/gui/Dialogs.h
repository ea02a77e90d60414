#pragma once
// Every message box, file dialog and error box of the program goes through this seam, so tests can
// answer them without a modal window.

#include <QString>

class QWidget;

// The messages of language.ini (MsgTitelN, MsgTextN) by their number N.
enum class Msg : int {
    PortNotOpened = 1,
    OddHexDigitCount = 2,
    StringBeyondChip = 3,   // start plus the string's length passes the chip's end
    FileLargerThanChip = 4, // a loaded dump holds more bytes than the chip
    FileStartOutsideChip = 5,
    FileHoldsNoBytes = 6,
    FileBeyondChip = 7, // start plus the loaded dump's size passes the chip's end
    ReadBeyondChip = 8,
    OverwriteFile = 9,
    EraseBeyondChip = 10,
    EraseWholeChip = 11,
    StringLargerThanChip = 12, // shown while typing
    NotAHexDigit = 13,
    NotADecimalDigit = 14,
    AdapterError = 15,
    MissingInput = 16,
    NoAnswer = 17,
    WriteDone = 18,
    ReadDone = 19,
    EraseDone = 20,
    StringTooLongForOneWrite = 21, // more than 65535 bytes
    CharacterWithoutByte = 22,     // no Windows-1252 byte in ASCII mode
    BeyondFrameReach = 23,         // an address past 65535
    FileLargerThanTable = 24,      // more than 65536 bytes
    FileNotSaved = 25,
    SettingsNotSaved = 26,
    AdapterStillSending = 27,
    ExtraBytesAfterRead = 28, // the line went on talking after a read's last byte
    PortGone = 29,            // the line went away during a transfer; the window disconnects
    FileWithGaps = 30,        // a loaded image is not one block
    CutOffWrite = 31,    // the port's journal holds a write cut off in its data; Yes: power-cycled
    JournalNotKept = 32, // a write's or erase's record could not be stored: nothing sent
    VerifyFailed = 33,   // read back after a write, the chip differs from what was written
    BackupNotKept = 34,  // the bytes about to be overwritten could not be stored: nothing sent
    RestoreBackup = 35,  // asks before a backup goes back onto the chip
    BackupOfAnotherChip = 36,
    BackupDamaged = 37, // its bytes do not match its CRC-32: not restored
    DeleteBackup = 38,  // asks before a backup is deleted
    RestoreDone = 39,
    StateRefused = 40,    // the production counter's state may not be used: nothing sent
    StampRefused = 41,    // the stamp, its counter or list, or the pool may not be used
    BatchEnded = 42,      // the batch's count reached, or its counter or list used up
    NoServerAddress = 43, // the Server entry holds something that names no server: nothing sent
};

enum class MsgIcon { Error, Warning, Information };
enum class MsgButtons { Ok, YesNo }; // YesNo always has No as the default button
enum class MsgAnswer { Ok, Yes, No };

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // Message `number` (1 to MessageCount, a Msg) of the message table with its title and text.
    virtual MsgAnswer ShowMessage(QWidget *parent, int number, const QString &title,
                                  const QString &text, MsgIcon icon, MsgButtons buttons) = 0;
    // Empty result: the user cancelled. The save dialog never asks about overwriting itself.
    virtual QString SaveFileName(QWidget *parent, const QString &filter,
                                 const QString &defaultSuffix) = 0;
    // Accepts a name that does not exist.
    virtual QString OpenFileName(QWidget *parent, const QString &filter) = 0;
    // A failure the program does not check (a file, a number, a settings write).
    virtual void ShowError(QWidget *parent, const QString &text) = 0;
    // Shows a folder in the desktop's file manager; false when none could be started.
    virtual bool OpenFolder(const QString &folder) = 0;
};

class TQtDialogs : public TDialogs {
public:
    MsgAnswer ShowMessage(QWidget *parent, int number, const QString &title, const QString &text,
                          MsgIcon icon, MsgButtons buttons) override;
    QString SaveFileName(QWidget *parent, const QString &filter,
                         const QString &defaultSuffix) override;
    QString OpenFileName(QWidget *parent, const QString &filter) override;
    void ShowError(QWidget *parent, const QString &text) override;
    bool OpenFolder(const QString &folder) override;
};
