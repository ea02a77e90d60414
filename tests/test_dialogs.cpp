// The real message boxes on the offscreen platform: every way out of a Yes/No box but Yes means
// No. Each box is answered by the keys and clicks a user would give it, posted to the box once it
// is shown, so the box runs its own modal loop as it does for a user.

#include "WindowFixture.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>

namespace {

using Action = std::function<void(QMessageBox *)>;

const char *Name(MsgAnswer answer) {
    switch (answer) {
    case MsgAnswer::Ok:
        return "Ok";
    case MsgAnswer::Yes:
        return "Yes";
    case MsgAnswer::No:
        return "No";
    }
    return "?";
}

// Keys go where the user's keys go: to the box's focus widget, from where whatever that widget
// leaves over travels up to the box.
void Key(QMessageBox *box, Qt::Key key) {
    QWidget *target = box->focusWidget() ? box->focusWidget() : box;
    QTest::keyClick(target, key);
}

const Action PressEscape = [](QMessageBox *box) { Key(box, Qt::Key_Escape); };
const Action PressReturn = [](QMessageBox *box) { Key(box, Qt::Key_Return); };
const Action PressEnter = [](QMessageBox *box) { Key(box, Qt::Key_Enter); };
const Action PressSpace = [](QMessageBox *box) { Key(box, Qt::Key_Space); };
const Action CloseWindow = [](QMessageBox *box) { box->close(); };
const Action ClickYes = [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); };
const Action ClickNo = [](QMessageBox *box) { box->button(QMessageBox::No)->click(); };
const Action ClickOk = [](QMessageBox *box) { box->button(QMessageBox::Ok)->click(); };

// Watches the application for message boxes being shown and answers each with the next action.
// A box still open long after its action (an answer the box ignored) is closed with a result no
// button gives and counted as stuck, so such a fault fails the test instead of hanging it.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(std::deque<Action> actions) : FActions(std::move(actions)) {
        qApp->installEventFilter(this);
    }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }

    std::vector<QString> shown; // the text of every box, in order
    int stuck = 0;
    size_t Unused() const { return FActions.size(); }

    bool eventFilter(QObject *watched, QEvent *event) override {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (event->type() != QEvent::Show || !box || box->property("answered").toBool())
            return false;
        box->setProperty("answered", true);
        shown.push_back(box->text());
        Action action = ClickOk;
        if (!FActions.empty()) {
            action = FActions.front();
            FActions.pop_front();
        }
        // Runs inside the box's own loop, once the box is up.
        QTimer::singleShot(0, box, [box, action] { action(box); });
        QTimer::singleShot(10000, box, [this, box] {
            ++stuck;
            box->done(-1);
        });
        return false;
    }

private:
    std::deque<Action> FActions;
};

TEST(RealDialogs, aYesNoBoxAnswersYesOnlyToItsYesButton) {
    struct Way {
        const char *name;
        Action action;
        MsgAnswer expected;
    };
    const Way ways[] = {
        {"Escape", PressEscape, MsgAnswer::No},
        {"title-bar close", CloseWindow, MsgAnswer::No},
        {"Return", PressReturn, MsgAnswer::No},
        {"Enter on the keypad", PressEnter, MsgAnswer::No},
        {"Space on the button with the focus", PressSpace, MsgAnswer::No},
        {"No", ClickNo, MsgAnswer::No},
        {"Yes", ClickYes, MsgAnswer::Yes},
    };
    // Message 9 (replace a file) and message 11 (erase the whole chip), with their icons.
    const struct {
        int number;
        MsgIcon icon;
    } messages[] = {{9, MsgIcon::Information}, {11, MsgIcon::Warning}};
    QWidget parent;
    TQtDialogs dialogs;
    for (const auto &m : messages) {
        for (const Way &w : ways) {
            const std::string label = "message " + std::to_string(m.number) + ", " + w.name;
            BoxAnswerer answerer({w.action});
            const MsgAnswer answer =
                dialogs.ShowMessage(&parent, m.number, QStringLiteral("Title"),
                                    QStringLiteral("Really?"), m.icon, MsgButtons::YesNo);
            ASSERT_EQ(answerer.stuck, 0) << label << ": the box stayed open";
            EXPECT_EQ(answerer.shown, std::vector<QString>{QStringLiteral("Really?")}) << label;
            EXPECT_STREQ(Name(answer), Name(w.expected)) << label;
        }
    }
}

// The whole chip is erased only after Yes at message 11.
class RealDialogsWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ShipConfiguration();
        StartSimulator(256);
        form = std::make_unique<TForm1>(realDialogs);
        ui = form->ui;
        Pick(ui->cmbGeraet, 1); // 24C02
        ui->btnOeffneCOM->click();
        ASSERT_TRUE(ui->btnSchliesseCOM->isEnabled()) << "connect failed";
    }

    TQtDialogs realDialogs;
};

TEST_F(RealDialogsWindowTest, onlyYesAtTheCompleteEraseQuestionErasesTheChip) {
    const std::vector<uint8_t> fresh = sim->Image();
    for (const Action &no : {PressEscape, CloseWindow, PressReturn}) {
        BoxAnswerer answerer({no, ClickOk});
        ui->btnKomplettLoeschen->click();
        ASSERT_EQ(answerer.stuck, 0);
        EXPECT_EQ(answerer.shown.size(), 1u) << "only the question";
        // A read afterwards: once its byte is back, the simulator has taken all the program
        // sent, which must be this read's frame alone.
        sim->ClearLog();
        ui->edtAbAdresseLesen->setText(QStringLiteral("0"));
        ui->edtAnzahlBytesLesen->setText(QStringLiteral("1"));
        ui->btnLesen->click();
        EXPECT_EQ(sim->Received(),
                  (std::vector<uint8_t>{0x5C, 0xA0, 0x08, 0x00, 0x00, 0x00, 0x01}));
        EXPECT_EQ(sim->Image(), fresh);
        EXPECT_EQ(answerer.Unused(), 0u);
    }
    BoxAnswerer answerer({ClickYes, ClickOk});
    sim->ClearLog();
    ui->btnKomplettLoeschen->click();
    ASSERT_EQ(answerer.stuck, 0);
    EXPECT_EQ(answerer.shown.size(), 2u) << "the question and the success message";
    EXPECT_EQ(sim->Received(), (std::vector<uint8_t>{0x10, 0xA0, 0x08, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(sim->Image(), std::vector<uint8_t>(256, 0xFF));
}

} // namespace
