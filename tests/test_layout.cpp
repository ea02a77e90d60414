// The main window's layout: every control with its name, kind, parent, place, caption and state,
// the entries' limits, and the keyboard order inside every parent.

#include "MainLayoutFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <climits>

namespace {

// One expected control. Name and parent are object names, so renaming a widget breaks its own row
// and the rows of its children.
struct Control {
    const char *parent;
    const char *name;
    const char *kind;
    // Position and size in pixels, relative to the parent's top left corner and not to the window.
    int x, y, w, h;
    bool enabled;
    // An empty string differs from nullptr: it is compared and demands that the control shows no
    // text, as for the three pin boxes.
    const char *caption; // nullptr: the control shows none
};

// Labels marked "wider" reach further right than in the original layout, into free space, so the
// substitute fonts' captions stay whole.
const Control kControls[] = {
    {"Form1", "gbxSchnittstellenkonfiguration", "QGroupBox", 8, 8, 521, 89, true, "Konfiguration"},
    {"Form1", "PageControll", "QTabWidget", 8, 104, 521, 345, true, nullptr},
    // configuration row
    {"gbxSchnittstellenkonfiguration", "lblComport", "QLabel", 6, 24, 54, 16, true, "Comport:"},
    {"gbxSchnittstellenkonfiguration", "cmbComport", "QComboBox", 88, 20, 145, 24, true, "COM1"},
    {"gbxSchnittstellenkonfiguration", "lblGeraet", "QLabel", 6, 55, 82, 16, true, "EEPROM-Typ:"},
    {"gbxSchnittstellenkonfiguration", "cmbGeraet", "QComboBox", 88, 52, 145, 24, true,
     "No device.ini"},
    {"gbxSchnittstellenkonfiguration", "lblAdresse", "QLabel", 240, 24, 96, 16, true,
     "Epromadresse:"},                                                                   // wider
    {"gbxSchnittstellenkonfiguration", "Label1", "QLabel", 336, 16, 17, 16, true, "E2"}, // wider
    {"gbxSchnittstellenkonfiguration", "Label2", "QLabel", 368, 16, 17, 16, true, "E1"}, // wider
    {"gbxSchnittstellenkonfiguration", "Label3", "QLabel", 400, 16, 17, 16, true, "E0"}, // wider
    {"gbxSchnittstellenkonfiguration", "cbxE2", "QCheckBox", 336, 30, 17, 17, true, ""},
    {"gbxSchnittstellenkonfiguration", "cbxE1", "QCheckBox", 368, 30, 17, 17, true, ""},
    {"gbxSchnittstellenkonfiguration", "cbxE0", "QCheckBox", 400, 30, 17, 17, true, ""},
    {"gbxSchnittstellenkonfiguration", "lblSprache", "QLabel", 240, 55, 62, 16, true,
     "Sprache:"}, // wider
    {"gbxSchnittstellenkonfiguration", "cmbSprache", "QComboBox", 304, 52, 121, 24, true,
     "No language.ini"},
    {"gbxSchnittstellenkonfiguration", "btnOeffneCOM", "QPushButton", 432, 22, 73, 21, true,
     "Öffnen"},
    {"gbxSchnittstellenkonfiguration", "btnSchliesseCOM", "QPushButton", 432, 54, 73, 21, false,
     "Schliessen"},
    // Write tab
    {"tstSchreiben", "gbxSchreiben", "QGroupBox", 8, 4, 497, 305, true,
     "Daten zum EEPROM schreiben"},
    {"gbxSchreiben", "lblSpeicheradresse", "QLabel", 24, 43, 136, 16, false,
     "Speicheradresse (dec):"}, // wider
    {"gbxSchreiben", "edtSpeicheradresse", "QLineEdit", 160, 40, 49, 24, false, ""},
    {"gbxSchreiben", "lblMaxBytesSchreiben", "QLabel", 232, 43, 155, 16, false,
     "Max. beschreibbare Größe:"},
    {"gbxSchreiben", "edtMaxBytesSchreiben", "QLineEdit", 390, 40, 49, 24, false, ""},
    {"gbxSchreiben", "lblBytes2", "QLabel", 440, 43, 36, 16, false, "Bytes"}, // wider
    {"gbxSchreiben", "gbxMehrereBytesSchreiben", "QGroupBox", 16, 80, 465, 81, true,
     "String schreiben"},
    {"gbxMehrereBytesSchreiben", "lblHEX2", "QLabel", 8, 19, 40, 16, false, "HEX:"}, // wider
    {"gbxMehrereBytesSchreiben", "edtMehrereBytesSchreiben", "QLineEdit", 48, 16, 401, 24, false,
     ""},
    {"gbxMehrereBytesSchreiben", "lblGroesse2", "QLabel", 8, 51, 39, 16, false, "Größe:"},
    {"gbxMehrereBytesSchreiben", "edtGroesse2", "QLineEdit", 48, 48, 49, 24, false, ""},
    {"gbxMehrereBytesSchreiben", "lblbytes3", "QLabel", 99, 51, 36, 16, false, "Bytes"}, // wider
    {"gbxMehrereBytesSchreiben", "rbnHEX", "QRadioButton", 160, 51, 49, 17, false, "HEX"},
    {"gbxMehrereBytesSchreiben", "rbnASCII", "QRadioButton", 216, 51, 64, 17, false,
     "ASCII"}, // wider
    {"gbxMehrereBytesSchreiben", "btnMehrereBytesSchreiben", "QPushButton", 352, 48, 97, 21, false,
     "Schreiben"},
    {"gbxSchreiben", "gbxHexDateiSchreiben", "QGroupBox", 16, 168, 465, 81, true,
     "Hex-Datei schreiben"},
    {"gbxHexDateiSchreiben", "lblPfad", "QLabel", 8, 19, 34, 16, false, "Datei:"},
    {"gbxHexDateiSchreiben", "edtHexDateiSchreiben", "QLineEdit", 48, 16, 401, 24, false, ""},
    {"gbxHexDateiSchreiben", "lblGroesse", "QLabel", 8, 51, 39, 16, false, "Größe:"},
    {"gbxHexDateiSchreiben", "edtGroesse", "QLineEdit", 49, 48, 49, 24, false, ""},
    {"gbxHexDateiSchreiben", "lblBytes", "QLabel", 99, 51, 36, 16, false, "Bytes"}, // wider
    {"gbxHexDateiSchreiben", "btnHexDateiLaden", "QPushButton", 136, 48, 97, 21, false,
     "Hex-Datei laden"},
    {"gbxHexDateiSchreiben", "btnHexDateiAnzeigen", "QPushButton", 240, 48, 97, 21, false,
     "Inhalt anzeigen"},
    {"gbxHexDateiSchreiben", "btnHexDateiSchreiben", "QPushButton", 344, 48, 97, 21, false,
     "Schreiben"},
    {"gbxSchreiben", "pgbSchreiben", "QProgressBar", 8, 280, 481, 17, true, nullptr},
    // Read tab
    {"tstLesen", "gbxLesen", "QGroupBox", 8, 4, 497, 305, true, "Daten vom EEPROM lesen"},
    {"gbxLesen", "lblAbAdresseLesen", "QLabel", 16, 27, 104, 16, false, "Ab Adresse (dec):"},
    {"gbxLesen", "edtAbAdresseLesen", "QLineEdit", 122, 24, 49, 24, false, ""},
    {"gbxLesen", "lblAnzahlBytesLesen", "QLabel", 192, 27, 160, 16, false,
     "Anzahl einzulesender Bytes:"},
    {"gbxLesen", "edtAnzahlBytesLesen", "QLineEdit", 354, 24, 49, 24, false, ""},
    {"gbxLesen", "btnLesen", "QPushButton", 64, 56, 97, 21, false, "Lesen"},
    {"gbxLesen", "btnKomplettLesen", "QPushButton", 200, 56, 97, 21, false, "Komplett lesen"},
    {"gbxLesen", "btnSpeichern", "QPushButton", 336, 56, 97, 21, false, "Speichern"},
    {"gbxLesen", "txtHexLesen", "QPlainTextEdit", 8, 88, 481, 185, false, nullptr},
    {"gbxLesen", "pgbLesen", "QProgressBar", 8, 280, 481, 17, false, nullptr},
    // Erase tab
    {"tstLoeschen", "gbxLoeschen", "QGroupBox", 8, 4, 497, 305, true, "EEPROM löschen"},
    {"gbxLoeschen", "gbxBereichLoeschen", "QGroupBox", 16, 24, 465, 81, true, "Bereich löschen"},
    {"gbxBereichLoeschen", "lblAbAdresseLoeschen", "QLabel", 8, 19, 104, 16, false,
     "Ab Adresse (dec):"},
    {"gbxBereichLoeschen", "edtAbAdresseLoeschen", "QLineEdit", 114, 16, 49, 24, false, ""},
    {"gbxBereichLoeschen", "lblAnzahlBytesLoeschen", "QLabel", 184, 19, 160, 16, false,
     "Anzahl zu löschender Bytes:"},
    {"gbxBereichLoeschen", "edtAnzahlBytesLoeschen", "QLineEdit", 346, 16, 49, 24, false, ""},
    {"gbxBereichLoeschen", "btnBereichLoeschen", "QPushButton", 184, 48, 97, 21, false, "Löschen"},
    {"gbxLoeschen", "gbxAllesLoeschen", "QGroupBox", 16, 112, 465, 57, true,
     "Komplettes EEPROM löschen"},
    {"gbxAllesLoeschen", "Panel1", "QFrame", 176, 14, 113, 35, true, nullptr},
    {"gbxAllesLoeschen", "btnKomplettLoeschen", "QPushButton", 184, 20, 97, 21, false,
     "Komplett löschen"},
    {"gbxLoeschen", "pgbLoeschen", "QProgressBar", 8, 280, 481, 17, true, nullptr},
};

// The text a user sees on a control, whatever its class calls it. A group box keeps it as its
// title and a combo box as its current item; the labels, entries and buttons of the table all have
// a "text" property. A widget without that property yields an invalid variant and so an empty
// string, which is why rows for such controls carry nullptr instead of a caption.
QString CaptionOf(QWidget *w) {
    if (auto *box = qobject_cast<QGroupBox *>(w))
        return box->title();
    if (auto *list = qobject_cast<QComboBox *>(w))
        return list->currentText();
    return w->property("text").toString();
}

} // namespace

TEST_F(MainLayout, everyControlHasItsKindParentPlaceCaptionAndInitialState) {
    for (const Control &c : kControls) {
        // Adds the control's name to each failure below, since the source line is the same for
        // every row.
        SCOPED_TRACE(c.name);
        QWidget *w = Find(c.name);
        // An ASSERT leaves the whole test, not just this row, so the rows after a missing control
        // go unchecked in that run. The EXPECTs below let the loop go on and report several
        // differences at once.
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), c.kind);
        // Guards the two uses of the parent's pointer that follow: its name, and its rectangle in
        // the last check.
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName().toStdString(), c.parent);
        // QRect takes left, top, width and height, the order of the table's columns. Panel1 at
        // 176, 14 with 113 x 35 therefore ends before x 289 and y 49, inside its 465 x 57 group.
        EXPECT_EQ(w->geometry(), QRect(c.x, c.y, c.w, c.h));
        // isEnabled() also reports false when an ancestor is disabled. The group boxes in the
        // table are all expected enabled, so a false on one of their children comes from the child
        // itself and not from its group.
        EXPECT_EQ(w->isEnabled(), c.enabled);
        if (c.caption) {
            // toStdString() gives UTF-8, so captions such as "Öffnen" match only while this source
            // is stored and compiled as UTF-8.
            EXPECT_EQ(CaptionOf(w).toStdString(), c.caption);
        }
        // Every control that must fit inside its parent does so on this style's pages.
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
            << "sticks out of " << c.parent << " (" << w->parentWidget()->width() << " x "
            << w->parentWidget()->height() << ")";
    }
}

TEST_F(MainLayout, windowIsFixedWithMinimiseButNoMaximiseAndOpensOnTheWriteTab) {
    EXPECT_EQ(form.objectName(), "Form1");
    EXPECT_EQ(form.windowTitle(), "Velmora");
    // Equal minimum and maximum sizes are what keep the user from resizing the window. The tab
    // widget ends at 8 + 521 = 529 across and 104 + 345 = 449 down, so a size changed here has to
    // leave room for it.
    EXPECT_EQ(form.minimumSize(), QSize(540, 457));
    EXPECT_EQ(form.maximumSize(), QSize(540, 457));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    // The three tabs of the original layout in their places, the backups' after them.
    const std::vector<std::pair<QWidget *, QString>> tabs = {{ui.tstSchreiben, "Schreiben"},
                                                             {ui.tstLesen, "Lesen"},
                                                             {ui.tstLoeschen, "Löschen"},
                                                             {ui.tstSicherungen, "Sicherungen"},
                                                             {ui.tstProduktion, "Produktion"}};
    // Has to stop the test on another count: the loop below reads exactly five pages and five
    // entries of the list.
    ASSERT_EQ(ui.PageControll->count(), 5);
    for (int i = 0; i < 5; ++i) {
        // Compares the page itself as well as its title, so two pages swapped under unchanged
        // titles are noticed.
        EXPECT_EQ(ui.PageControll->widget(i), tabs[i].first) << i;
        EXPECT_EQ(ui.PageControll->tabText(i), tabs[i].second) << i;
    }
    // Index 0 is the write page, as the list above has just established.
    EXPECT_EQ(ui.PageControll->currentIndex(), 0);
}

TEST_F(MainLayout, entriesListsBoxesAndBarsStartAsTheLayoutSays) {
    // Limits and flags of one entry; all of them are expected to start without text.
    struct Entry {
        const char *name;
        int maxLength;
        bool readOnly, rightAligned;
    };
    const Entry entries[] = {
        {"edtSpeicheradresse", 6, false, false},
        {"edtAbAdresseLesen", 6, false, false},
        {"edtAnzahlBytesLesen", 6, false, false},
        {"edtAbAdresseLoeschen", 6, false, false},
        {"edtAnzahlBytesLoeschen", 6, false, false},
        {"edtMaxBytesSchreiben", 6, true, true},
        {"edtGroesse2", 6, true, true},
        {"edtGroesse", 6, true, true},
        // No limit of their own (Qt's default would cut at 32767 characters).
        {"edtMehrereBytesSchreiben", INT_MAX, false, false},
        {"edtHexDateiSchreiben", INT_MAX, true, false},
    };
    // The two loops over tables look controls up by name, while the checks further down use the
    // members of ui directly.
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.name);
        auto *edit = Find<QLineEdit>(e.name);
        ASSERT_NE(edit, nullptr);
        // INT_MAX in the table is an expected value like the others: an entry left at Qt's default
        // length fails here.
        EXPECT_EQ(edit->maxLength(), e.maxLength);
        EXPECT_EQ(edit->isReadOnly(), e.readOnly);
        // Tests the one flag because an alignment also carries vertical bits; comparing the whole
        // value with AlignRight would fail on a centred line.
        EXPECT_EQ(edit->alignment().testFlag(Qt::AlignRight), e.rightAligned);
        EXPECT_TRUE(edit->text().isEmpty());
    }

    // Gathers the ports in list order, so a missing, extra or misplaced one shows in a single
    // comparison.
    QStringList ports;
    for (int i = 0; i < ui.cmbComport->count(); ++i)
        ports << ui.cmbComport->itemText(i);
    EXPECT_EQ(ports, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
    // As many rows as there are ports, so the opened list shows all six without scrolling. Adding
    // a port means changing both this number and the list above.
    EXPECT_EQ(ui.cmbComport->maxVisibleItems(), 6);
    // The one item in each of these lists is the text kControls expects, "No device.ini" and "No
    // language.ini": the state before any device or language has been filled in.
    EXPECT_EQ(ui.cmbGeraet->count(), 1);
    EXPECT_EQ(ui.cmbSprache->count(), 1);
    for (QComboBox *list : {ui.cmbComport, ui.cmbGeraet, ui.cmbSprache}) {
        // A list that cannot be edited limits the user to its items, and index 0 means the first
        // of them is already chosen.
        EXPECT_FALSE(list->isEditable()) << list->objectName().toStdString();
        EXPECT_EQ(list->currentIndex(), 0) << list->objectName().toStdString();
    }

    for (QCheckBox *pin : {ui.cbxE2, ui.cbxE1, ui.cbxE0})
        EXPECT_FALSE(pin->isChecked()) << pin->objectName().toStdString();
    // The chosen mode has to agree with the caption "HEX:" that kControls expects on lblHEX2.
    EXPECT_TRUE(ui.rbnHEX->isChecked());
    EXPECT_FALSE(ui.rbnASCII->isChecked());

    // The dump starts disabled according to kControls, yet it is not read-only: once enabled, its
    // text can be edited.
    EXPECT_FALSE(ui.txtHexLesen->isReadOnly());
    EXPECT_EQ(ui.txtHexLesen->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(ui.txtHexLesen->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Wrapping at the widget's width keeps long lines reachable although the horizontal scroll bar
    // is switched off.
    EXPECT_EQ(ui.txtHexLesen->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_TRUE(ui.txtHexLesen->tabChangesFocus()) << "Tab must leave the dump, not type into it";
    EXPECT_TRUE(ui.txtHexLesen->toPlainText().isEmpty());

    for (QProgressBar *bar : {ui.pgbSchreiben, ui.pgbLesen, ui.pgbLoeschen}) {
        EXPECT_EQ(bar->value(), 0) << bar->objectName().toStdString();
        EXPECT_FALSE(bar->isTextVisible()) << bar->objectName().toStdString();
    }
}

// The keyboard order is one chain through the window; what the layout fixes is the order of the
// children inside each parent. A container's place in the chain is that of its first member.
TEST_F(MainLayout, tabOrderInsideEveryParentFollowsTheLayout) {
    // Each entry is a parent and those of its children whose order is fixed, which need not run
    // from left to right: in gbxLesen, btnSpeichern at x 336 comes before btnKomplettLesen at x
    // 200. The parent's name serves only the failure message; that the children belong to it is
    // checked through kControls.
    const std::vector<std::pair<const char *, std::vector<const char *>>> orders = {
        {"Form1", {"gbxSchnittstellenkonfiguration", "PageControll"}},
        {"gbxSchnittstellenkonfiguration",
         {"cmbComport", "cmbGeraet", "btnOeffneCOM", "btnSchliesseCOM", "cmbSprache", "cbxE2",
          "cbxE1", "cbxE0"}},
        {"PageControll", {"tstSchreiben", "tstLesen", "tstLoeschen"}},
        {"gbxSchreiben",
         {"edtSpeicheradresse", "edtMaxBytesSchreiben", "gbxMehrereBytesSchreiben",
          "gbxHexDateiSchreiben"}},
        {"gbxMehrereBytesSchreiben",
         {"edtMehrereBytesSchreiben", "edtGroesse2", "rbnHEX", "rbnASCII",
          "btnMehrereBytesSchreiben"}},
        {"gbxHexDateiSchreiben",
         {"edtHexDateiSchreiben", "edtGroesse", "btnHexDateiLaden", "btnHexDateiAnzeigen",
          "btnHexDateiSchreiben"}},
        {"gbxLesen",
         {"edtAbAdresseLesen", "edtAnzahlBytesLesen", "btnLesen", "btnSpeichern",
          "btnKomplettLesen", "txtHexLesen"}},
        {"gbxLoeschen", {"gbxBereichLoeschen", "gbxAllesLoeschen"}},
        {"gbxBereichLoeschen",
         {"edtAbAdresseLoeschen", "edtAnzahlBytesLoeschen", "btnBereichLoeschen"}},
        {"gbxAllesLoeschen", {"btnKomplettLoeschen"}},
    };

    // The focus chain is a ring through the window's widgets, so the walk ends on reaching the
    // form again. It filters by focus policy alone: controls that are disabled or on a page not
    // shown still take their place, which is needed because most entries and buttons start
    // disabled.
    std::vector<QWidget *> chain;
    for (QWidget *w = form.nextInFocusChain(); w && w != &form; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            chain.push_back(w);
    // Gives the index of the item, or of the first focusable widget inside it, in the chain. With
    // a chain of cmbComport, cmbGeraet and so on, the configuration group and cmbComport both get
    // 0. That is no conflict, since only siblings are compared.
    auto placeOf = [&](QWidget *item) {
        for (size_t i = 0; i < chain.size(); ++i)
            if (chain[i] == item || item->isAncestorOf(chain[i]))
                return static_cast<int>(i);
        // Not in the chain at all. As the comparison below starts from -1 and asks for strictly
        // more, this value fails even for the first child.
        return -1;
    };

    for (const auto &[parent, children] : orders) {
        // Starts afresh for each parent, so nothing is said about the order between children of
        // different parents.
        int previous = -1;
        for (const char *name : children) {
            QWidget *w = Find(name);
            ASSERT_NE(w, nullptr);
            const int place = placeOf(w);
            // Strictly greater, with gaps allowed: places 2, 5 and 9 pass, whatever lies between
            // them.
            EXPECT_GT(place, previous) << name << " is out of order inside " << parent;
            // Moves on even after a failure, so each child is compared with its direct
            // predecessor. Places 0, 5, 3, 4 give one report, at 3, instead of a second one at 4.
            previous = place;
        }
    }

    // Labels, the panel and the bars are passed over.
    for (QWidget *w : form.findChildren<QWidget *>())
        if (qobject_cast<QLabel *>(w) || qobject_cast<QProgressBar *>(w) || w == ui.Panel1) {
            // Covers every label and bar in the window, including those on pages that the orders
            // above leave out.
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->objectName().toStdString();
        }
}
