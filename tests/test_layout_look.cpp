// The main window's look: fonts and their substitutes, captions that stay whole in every shipped
// language, the red complete-erase group, and where windows open.

#include "MainLayoutFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOption>
#include <QTabBar>
#include <QTreeWidget>
#include <cstdlib>

namespace {

// A button caption closer than this to the bevel looks cut off even when every pixel is drawn.
constexpr int kButtonPadding = 2;

// Pixels a caption takes and pixels the style leaves for it. Equal numbers still fit. The
// functions below fill it per kind of control, and Misfits compares the two.
struct Fit {
    int needed, available;
};

// Measures as the controls draw: with TextShowMnemonic the "&" that marks a shortcut takes no
// width, so "&Open" is as wide as "Open".
int TextWidth(QWidget *w, const QString &text) {
    return QFontMetrics(w->font()).size(Qt::TextShowMnemonic, text).width();
}

// Asks the style for the room inside the button instead of assuming a bevel width, so the answer
// follows whichever style is running. The same approach serves the other controls below.
Fit ButtonFit(QPushButton *b) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    // A style may reserve extra room around a button that can become the default. Without this
    // feature set, the contents could be reported wider than they are when drawn.
    if (b->autoDefault() || b->isDefault())
        opt.features |= QStyleOptionButton::AutoDefaultButton;
    const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    // The padding counts on both sides: a caption 60 px wide needs 64.
    return {TextWidth(b, b->text()) + 2 * kButtonPadding, contents.width()};
}

// The contents rectangle leaves out the round indicator and its gap, so only the text has to be
// measured.
Fit RadioFit(QRadioButton *r) {
    QStyleOptionButton opt;
    opt.initFrom(r);
    opt.text = r->text();
    return {TextWidth(r, r->text()),
            r->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, r).width()};
}

// Boxes without a caption also come through here, but Misfits drops empty texts before it
// compares.
Fit CheckFit(QCheckBox *c) {
    QStyleOptionButton opt;
    opt.initFrom(c);
    opt.text = c->text();
    return {TextWidth(c, c->text()),
            c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c).width()};
}

// A list's column title within its column, beside the header's own margins.
Fit ColumnFit(QTreeWidget *list, int column) {
    // Font, margin and section width are all taken from the header, not from the list, because the
    // header draws the titles.
    QHeaderView *header = list->header();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    return {TextWidth(header, list->headerItem()->text(column)) + 2 * margin,
            header->sectionSize(column)};
}

// An entry's placeholder inside the text area its frame and margins leave.
Fit PlaceholderFit(QLineEdit *e) {
    QStyleOptionFrame opt;
    opt.initFrom(e);
    // The contents rectangle depends on the frame width in the option; an entry drawn without a
    // frame must pass 0 or it would seem narrower than it is.
    opt.lineWidth =
        e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    const QRect text = e->style()
                           ->subElementRect(QStyle::SE_LineEditContents, &opt, e)
                           .marginsRemoved(e->textMargins());
    constexpr int kLineEditMargin = 2; // QLineEdit's own, on either side of its text
    // Two pixels go on either side, so a text area 100 px wide leaves 96 for the placeholder.
    return {TextWidth(e, e->placeholderText()), text.width() - 2 * kLineEditMargin};
}

// The style places the title; it must end inside the box's right border.
Fit TitleFit(QGroupBox *g) {
    // Unlike the others, this pair holds positions and not widths: where the title ends and where
    // the border begins, both counted from the box's left edge.
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.lineWidth = 1;
    opt.textAlignment = g->alignment();
    // The style needs both parts named to place the title in relation to the frame.
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect label =
        g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
    // QRect::right() is the last column inside, hence the + 1. In a box 465 px wide the title may
    // use columns up to 463, and 464 stays for the border.
    return {label.right() + 1, g->width() - 1};
}

// The edit field leaves out the arrow. Only the current item is measured, so a longer item further
// down the list is not noticed.
Fit ListFit(QComboBox *c) {
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.currentText = c->currentText();
    opt.editable = c->isEditable();
    opt.frame = c->hasFrame();
    const QRect field =
        c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    return {TextWidth(c, c->currentText()), field.width()};
}

// One line per caption that does not fit, naming the control, the language and the numbers.
QStringList Misfits(QWidget &form, const std::string &language) {
    QStringList misfits;
    // Shared by all branches below; the suffix in "what" tells apart several checks on one
    // control. Empty texts are skipped, since a control without a caption cannot cut one off.
    auto check = [&](QWidget *w, const QString &text, Fit fit, const char *what = "") {
        if (!text.isEmpty() && fit.needed > fit.available)
            misfits << QStringLiteral("%1%2 in %3: \"%4\" needs %5 px, has %6 px (font %7 %8 px)")
                           .arg(w->objectName(), QLatin1String(what),
                                QString::fromStdString(language), text)
                           .arg(fit.needed)
                           .arg(fit.available)
                           .arg(QFontInfo(w->font()).family())
                           .arg(w->font().pixelSize());
    };
    // The search is recursive, so it also reaches pages not shown and widgets Qt creates itself,
    // such as the tab widget's tab bar.
    for (QWidget *w : form.findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<QLabel *>(w)) {
            // A label is checked twice, for width here and for height next, because a substitute
            // font can be taller than the 16 px the layout gives most labels.
            check(label, label->text(),
                  {TextWidth(label, label->text()), label->contentsRect().width()});
            check(label, label->text(),
                  {QFontMetrics(label->font()).height(), label->contentsRect().height()},
                  " (height)");
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            check(button, button->text(), ButtonFit(button));
        } else if (auto *radio = qobject_cast<QRadioButton *>(w)) {
            check(radio, radio->text(), RadioFit(radio));
        } else if (auto *tick = qobject_cast<QCheckBox *>(w)) {
            check(tick, tick->text(), CheckFit(tick));
        } else if (auto *table = qobject_cast<QTreeWidget *>(w)) {
            for (int c = 0; c < table->columnCount(); ++c)
                check(table, table->headerItem()->text(c), ColumnFit(table, c), " column");
        } else if (auto *box = qobject_cast<QGroupBox *>(w)) {
            check(box, box->title(), TitleFit(box));
        } else if (auto *list = qobject_cast<QComboBox *>(w)) {
            check(list, list->currentText(), ListFit(list));
        } else if (auto *entry = qobject_cast<QLineEdit *>(w)) {
            check(entry, entry->placeholderText(), PlaceholderFit(entry), " placeholder");
        } else if (auto *bar = qobject_cast<QTabBar *>(w)) {
            // The style's horizontal padding for one tab, added to the text before comparing with
            // the tab's whole width.
            const int space = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
            for (int i = 0; i < bar->count(); ++i)
                check(bar, bar->tabText(i),
                      {TextWidth(bar, bar->tabText(i)) + space, bar->tabRect(i).width()}, " tab");
        }
    }
    return misfits;
}

// The bounds are strict and leave room for shading: (210, 80, 80) counts as red, (200, 0, 0) does
// not. Pale pixels at the smoothed edges of letters fall outside, so a count of red pixels is
// lower than the number the text touches.
bool IsRed(const QColor &c) {
    return c.red() > 200 && c.green() < 90 && c.blue() < 90;
}

// QRect's bottom() and right() lie inside the area, hence the <= in both loops. The area must lie
// within the image.
int RedPixels(const QImage &image, const QRect &area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += IsRed(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

} // namespace

TEST_F(MainLayout, fontsAreTheLayoutsOrInstalledSubstitutesOfTheSameKind) {
    // QFontInfo describes the font in use, not the one asked for, so a family silently replaced by
    // another shows up in the comparison.
    const QFontInfo window(form.font());
    EXPECT_EQ(window.family(), SansFamily()) << "the chosen family does not resolve to itself";
    EXPECT_EQ(window.pixelSize(), 13);
    EXPECT_FALSE(window.fixedPitch());

    const QFontInfo dump(ui.txtHexLesen->font());
    // Equal advances for narrow and wide characters, "i" as well as "W", are what keep the columns
    // of the dump aligned.
    const QFontMetrics cells(ui.txtHexLesen->font());
    for (QChar c : QStringLiteral("hi:W0"))
        EXPECT_EQ(cells.horizontalAdvance(c), cells.horizontalAdvance(QLatin1Char('h')))
            << dump.family().toStdString() << " is not a fixed font";
    EXPECT_TRUE(dump.bold());
    EXPECT_EQ(dump.pixelSize(), 12);

    // A plain QFont this time: size and underline are read as they were set on the button.
    const QFont erase = ui.btnKomplettLoeschen->font();
    EXPECT_EQ(erase.pixelSize(), 11);
    EXPECT_TRUE(erase.underline());
}

TEST_F(MainLayout, everyCaptionFitsItsControlInTheLayoutAndEveryShippedLanguage) {
    form.show(); // polishes the tab bar with its fixed tab width
    // The entry without captions comes first because SetCaption overwrites the form's texts and
    // nothing restores them. Placed later, it would measure the previous language again.
    std::vector<Language> languages = {{"the layout", {}}};
    for (Language &language : ShippedLanguages())
        languages.push_back(std::move(language));
    // Three is the layout itself plus two languages. With fewer, the loop would pass without
    // having tested translations.
    ASSERT_GE(languages.size(), 3u) << "language.ini should hold at least two languages";

    for (const Language &language : languages) {
        for (const auto &[name, caption] : language.captions)
            SetCaption(&form, name, caption);
        // The string mode label is the program's own, in every language.
        for (const char *mode : {"HEX:", "ASCII:"}) {
            // Set after the language's captions so that none of them replaces it, and before
            // measuring, so each language is checked with the short and the longer word.
            ui.lblHEX2->setText(QString::fromLatin1(mode));
            const QStringList misfits = Misfits(form, language.name);
            EXPECT_TRUE(misfits.isEmpty()) << misfits.join(QLatin1Char('\n')).toStdString();
        }
    }
}

TEST_F(MainLayout, completeEraseButtonSitsInARedFrameUnderARedTitle) {
    // Brings the erase page to the front, since the window opens on the write page.
    ui.PageControll->setCurrentWidget(ui.tstLoeschen);
    // The button starts disabled, and its caption's colour is to be judged in the enabled state.
    ui.btnKomplettLoeschen->setEnabled(true);
    form.show();
    // Panel and button are both direct children of this group, so their geometry can be used as
    // image coordinates without mapping, as long as one pixel of the image is one pixel of the
    // widget.
    const QImage image = ui.gbxAllesLoeschen->grab().toImage();
    const QRect panel = ui.Panel1->geometry();
    // With the panel at 176, 14 (113 x 35) and the button at 184, 20 (97 x 21), the four points
    // sampled next, 2 px inside the panel's edges, lie outside the button: x 178 and 286, y 16 and
    // 46.
    const QRect button = ui.btnKomplettLoeschen->geometry();

    // The panel shows on every side of the button, so it lies underneath it.
    for (const QPoint &p : {QPoint(panel.left() + 2, button.center().y()),
                            QPoint(panel.right() - 2, button.center().y()),
                            QPoint(button.center().x(), panel.top() + 2),
                            QPoint(button.center().x(), panel.bottom() - 2)})
        EXPECT_TRUE(IsRed(image.pixelColor(p))) << p.x() << "," << p.y();
    // Four pixels in from the corner is past the button's edge but still away from its centred
    // caption, so this shows the button's own surface.
    EXPECT_FALSE(IsRed(image.pixelColor(button.topLeft() + QPoint(4, 4))))
        << "the panel covers the button";
    // Shrinking the button by 3 px on each side keeps the red panel around it out of the count.
    // More than 20 pixels asks for real letters and not a few stray dots.
    EXPECT_GT(RedPixels(image, button.adjusted(3, 3, -3, -3)), 20) << "caption not red";

    // Title red: the strip above the panel, left of it, holds its first letters.
    EXPECT_GT(RedPixels(image, QRect(0, 0, panel.left(), panel.top())), 20) << "title not red";
    // Red title only: the neighbouring group's title and the children keep the window's colour.
    const QImage range = ui.gbxBereichLoeschen->grab().toImage();
    // Sixteen rows hold just the title and the top border, as the highest child of this group
    // begins at y 16.
    EXPECT_EQ(RedPixels(range, QRect(0, 0, range.width(), 16)), 0);
    // A colour set through the group's palette would be inherited by its children; this catches a
    // red that spreads beyond the title.
    for (QWidget *child : ui.gbxAllesLoeschen->findChildren<QWidget *>())
        EXPECT_FALSE(IsRed(child->palette().color(QPalette::WindowText)))
            << child->objectName().toStdString();
}

// Placed once shown, when the frame is known.
TEST(WindowPlacement, centresOnTheDesktopAndOverTheMainWindowInsideTheDesktop) {
    QWidget main;
    main.resize(540, 457);
    main.show();
    // Called after show(), because the frame the window system adds counts towards the centring.
    CentreOnScreen(&main);
    const QRect desktop = main.screen()->availableGeometry();
    const QRect frame = main.frameGeometry();
    // The space left and right may differ by one pixel, since an odd remainder cannot be halved:
    // 1379 spare pixels split into 689 and 690.
    EXPECT_LE(std::abs((frame.left() - desktop.left()) - (desktop.right() - frame.right())), 1);
    EXPECT_LE(std::abs((frame.top() - desktop.top()) - (desktop.bottom() - frame.bottom())), 1);

    // Qt::Window makes it a window of its own although it has a parent. Declared after its parent,
    // it is destroyed first and leaves the parent's list of children, so it is not deleted twice.
    QWidget small(&main, Qt::Window);
    small.resize(200, 100);
    small.show();
    CentreOver(&small, &main);
    // Two allows for a rounding of one pixel in each direction, as manhattanLength() adds both
    // distances.
    EXPECT_LE((small.frameGeometry().center() - frame.center()).manhattanLength(), 2);

    // With the main window at the bottom, a tall viewer centred over it would hang off the
    // desktop: it is pushed back in.
    main.move(frame.left(), desktop.bottom() - frame.height() + 1);
    // The main window's frame now ends on the desktop's last row: bottom() is inside the desktop,
    // hence the + 1 above. On rows 0 to 1079 a frame 480 high starts at 600.
    QWidget tall(&main, Qt::Window);
    // Forty pixels less than the desktop leaves room for the window's own frame, without which it
    // could not fit at all. On that desktop, 1040 rows centred near 840 would reach to about 1360.
    tall.resize(300, desktop.height() - 40);
    tall.show();
    CentreOver(&tall, &main);
    EXPECT_TRUE(desktop.contains(tall.frameGeometry()));
    // Only the height forces a shift; sideways the viewer must stay centred over the main window.
    EXPECT_LE(std::abs(tall.frameGeometry().center().x() - main.frameGeometry().center().x()), 1);
}

// Pictures for the README: run with --gtest_also_run_disabled_tests; VELMORA_SCREENSHOT_DIR
// overrides the docs folder.
TEST_F(MainLayout, DISABLED_writesScreenshotsOfEveryTabInGermanAndEnglish) {
    // A variable that is set but empty still counts as set, and the files would then go to the
    // root folder.
    const QByteArray dir = qEnvironmentVariableIsSet("VELMORA_SCREENSHOT_DIR")
                               ? qgetenv("VELMORA_SCREENSHOT_DIR")
                               : QByteArray(VELMORA_DATA_DIR "/../docs");
    // The window as it looks with the port open and a read done.
    ui.cmbGeraet->setItemText(0, "24C02");
    // Enables everything first and then switches off what an open port locks; in the other order
    // this loop would undo the second one.
    for (QWidget *w : form.findChildren<QWidget *>())
        w->setEnabled(true);
    for (QWidget *w : std::initializer_list<QWidget *>{ui.cmbComport, ui.cmbGeraet, ui.cbxE2,
                                                       ui.cbxE1, ui.cbxE0, ui.btnOeffneCOM})
        w->setEnabled(false);
    ui.cbxE0->setChecked(true);
    // The sample values agree with each other: 256 bytes less address 16 leave 240, "48656C6C6F"
    // is 5 bytes, and the 20 bytes read from 16 (hex 0010) fill one dump row of 16 and one of 4.
    ui.edtSpeicheradresse->setText("16");
    ui.edtMaxBytesSchreiben->setText("240");
    ui.edtMehrereBytesSchreiben->setText("48656C6C6F");
    ui.edtGroesse2->setText("5");
    ui.edtAbAdresseLesen->setText("16");
    ui.edtAnzahlBytesLesen->setText("20");
    ui.txtHexLesen->setPlainText("Velmora: Hexdatei   20 Byte\nAbgespeichert am 17.12.2024 um "
                                 "09:05 Uhr\nSpeicheradresse: Dezimal=16, Hex=0010;\n\n\n"
                                 "0010:  h48 h65 h6C h6C h6F h2C h20 h45 h45 h50 h52 h4F h4D h21 "
                                 "h00 hFF\n0020:  hFF hFF hFF hFF");
    ui.pgbLesen->setValue(100);
    const QStringList rows[] = {
        {"3", "2026-12-18 09:12", "restore", "24C02", "0xA0", "16-18", "3", "\u2713"},
        {"2", "2026-12-18 09:10", "erase", "24C02", "0xA0", "0-255", "256", "\u2713"},
        {"1", "2026-12-18 09:05", "write", "24C02", "0xA0", "16-20", "5", "\u2713"}};
    // The list takes ownership of each item, so nothing is deleted here.
    for (const QStringList &row : rows)
        ui.lvwSicherungen->addTopLevelItem(new QTreeWidgetItem(row));
    // Row 1 is the erase entry, the middle of the three.
    ui.lvwSicherungen->setCurrentItem(ui.lvwSicherungen->topLevelItem(1));
    ui.pgbSicherungen->setValue(0);
    // A batch under way: the third chip done, the fourth next.
    ui.edtAbbild->setText("/home/line/board-v3.hex");
    ui.edtStempelAdresse->setText("240");
    ui.cmbFormat->setEditText("u32le");
    // Has an effect only because this list can be edited; on a fixed list there would be no entry
    // to write to.
    ui.edtAnzahl->setText("500");
    ui.edtStart->setText("100001");
    ui.edtSchritt->setText("1");
    ui.edtProtokoll->setText("/home/line/board-v3.csv");
    // The inputs of the batch are locked while it runs; the fields filled below stay enabled from
    // the loop above. The list's type is spelled out because the pointers are of different classes
    // and none could be deduced.
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui.lblAbbild,         ui.edtAbbild,         ui.btnAbbildLaden,
             ui.lblStempelAdresse, ui.edtStempelAdresse, ui.lblFormat,
             ui.cmbFormat,         ui.lblAnzahl,         ui.edtAnzahl,
             ui.rbnZaehler,        ui.edtStart,          ui.lblSchritt,
             ui.edtSchritt,        ui.lblPool,           ui.edtPool,
             ui.rbnListe,          ui.edtListe,          ui.btnListeLaden,
             ui.lblProtokoll,      ui.edtProtokoll,      ui.btnProtokollWaehlen,
             ui.lblServer,         ui.edtServer,         ui.btnChargeStarten,
             ui.cbxChipsSichern})
        w->setEnabled(false);
    // Counting from 100001 in steps of 1, the third chip has 100003 and the next 100004; 2 good
    // and 1 failed make up the three.
    ui.edtNaechsteNummer->setText("100004");
    ui.edtGut->setText("2");
    ui.edtFehler->setText("1");
    ui.edtLetzterChip->setText("100003: ok");
    ui.pgbProduktion->setValue(100);
    form.show();

    const std::vector<Language> languages = ShippedLanguages();
    for (const Language &language : languages) {
        // Every language but English gets "de" here, which is harmless only because the next check
        // skips all others before a file is named.
        const QString tag = language.name == "English" ? "en" : "de";
        if (language.name != "English" && language.name != "Deutsch")
            continue;
        ui.cmbSprache->setItemText(0, QString::fromStdString(language.name));
        for (const auto &[name, caption] : language.captions)
            SetCaption(&form, name, caption);
        // In the order of the tabs, so a tab added or moved needs its suffix changed here and the
        // loop's bound with it. The write tab has none and gives window-en.png.
        const char *suffixes[] = {"", "-read", "-erase", "-backups", "-production"};
        for (int tab = 0; tab < 5; ++tab) {
            ui.PageControll->setCurrentIndex(tab);
            // One arg() call with all three values replaces them in a single pass, so a "%1"
            // within the folder's name is not taken for a placeholder.
            const QString file = QStringLiteral("%1/window-%2%3.png")
                                     .arg(QString::fromLocal8Bit(dir), tag, suffixes[tab]);
            // The folder is not created here; if it is missing, save() returns false and the
            // message names the file.
            EXPECT_TRUE(form.grab().save(file)) << file.toStdString();
        }
    }
}
