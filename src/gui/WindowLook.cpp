#include "WindowLook.h"

#include "ui_Unit1.h"
#include "ui_Unit3.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <initializer_list>
#include <iterator>

namespace {

constexpr int WindowFontPx = 13;
constexpr int TerminalFontPx = 12;
constexpr int ViewerFontPx = 11;
constexpr int EraseButtonFontPx = 11;

QString FirstInstalled(std::initializer_list<const char *> wanted, const QString &fallback) {
    const QStringList installed = QFontDatabase::families();
    for (const char *name : wanted) {
        const QString family = QString::fromLatin1(name);
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    }
    return fallback;
}

QFont FontOf(const QString &family, int pixelSize) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    return font;
}

void SetWindowBackgroundToButtonFace(QWidget *w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

void SetColour(QWidget *w, std::initializer_list<QPalette::ColorRole> roles, const QColor &colour) {
    QPalette pal = w->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : roles)
            pal.setColor(group, role, colour);
    w->setPalette(pal);
}

void ApplyCompleteEraseLook(QWidget *form, const Ui::TForm1 &ui) {
    QGroupBox *group = ui.gbxAllesLoeschen;
    QWidget *panel = ui.Panel1;
    QWidget *button = ui.btnKomplettLoeschen;

    // Styles draw a group title in WindowText or Text; the children get the window's colours
    // back, so only the title turns red.
    const QPalette normal = form->palette();
    SetColour(group, {QPalette::WindowText, QPalette::Text}, Qt::red);
    for (QWidget *child : group->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        SetColour(child, {QPalette::WindowText}, normal.color(QPalette::WindowText));
        SetColour(child, {QPalette::Text}, normal.color(QPalette::Text));
    }

    // The panel is the red frame around the button, so it has to lie underneath it.
    QPalette red = panel->palette();
    red.setColor(QPalette::Window, Qt::red);
    panel->setPalette(red);
    panel->setAutoFillBackground(true);
    panel->lower();

    QFont font = form->font();
    font.setPixelSize(EraseButtonFontPx);
    font.setUnderline(true);
    button->setFont(font);
    // A disabled button keeps the style's grey caption, as on the original platform.
    SetColour(button, {QPalette::ButtonText}, Qt::red);
}

void SetTabWidth(QTabWidget *pages) {
    // Only the tab bar gets the style sheet, so the pages keep the plain style.
    pages->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { width: 100px; }"));
}

// Widths that show a whole row without scrolling sideways; the last column, whether the CRC
// holds, takes what is left.
void SetBackupColumns(QTreeWidget *list) {
    const int widths[] = {30, 114, 66, 62, 58, 56, 44};
    for (int c = 0; c < static_cast<int>(std::size(widths)); ++c)
        list->header()->resizeSection(c, widths[c]);
    list->header()->setStretchLastSection(true);
    list->header()->setSectionsMovable(false);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

} // namespace

QString SansFamily() {
    return FirstInstalled({"Tahoma", "Liberation Sans", "Arimo", "DejaVu Sans"},
                          QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
}

QString CourierFamily() {
    return FirstInstalled({"Courier New", "Liberation Mono", "Cousine"},
                          QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

QFont TerminalFont() {
    QFont font = FontOf(
        FirstInstalled({"Terminal"}, QFontDatabase::systemFont(QFontDatabase::FixedFont).family()),
        TerminalFontPx);
    font.setStyleHint(QFont::TypeWriter);
    font.setBold(true);
    return font;
}

void ApplyMainWindowLook(QWidget *form, const Ui::TForm1 &ui) {
    form->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    form->setFixedSize(form->size());
    SetWindowBackgroundToButtonFace(form);

    const QFont font = FontOf(SansFamily(), WindowFontPx);
    form->setFont(font);
    QFont smaller = font;
    smaller.setPixelSize(WindowFontPx - 1);
    // Captions that the substitute fonts make wider than the room the layout gives them, with no
    // free space to grow into; one pixel less keeps them whole in every shipped language. The two
    // "Größe:" labels shrink together so they keep looking alike.
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui.lblGeraet, ui.lblMaxBytesSchreiben, ui.lblGroesse2, ui.lblGroesse,
             ui.lblAnzahlBytesLesen, ui.lblAnzahlBytesLoeschen, ui.btnHexDateiLaden})
        w->setFont(smaller);
    ui.txtHexLesen->setFont(TerminalFont());

    ApplyCompleteEraseLook(form, ui);
    SetTabWidth(ui.PageControll);
    SetBackupColumns(ui.lvwSicherungen);
}

void ApplyViewerLook(QWidget *viewer, const Ui::TfrmDateiAnzeigen &ui) {
    viewer->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    viewer->setFixedSize(viewer->size());
    SetWindowBackgroundToButtonFace(viewer);
    viewer->setFont(FontOf(SansFamily(), ViewerFontPx));
    QFont courier = FontOf(CourierFamily(), ViewerFontPx);
    courier.setStyleHint(QFont::TypeWriter);
    ui.txtInhaltAnzeigen->setFont(courier);
}

namespace {

QRect AvailableDesktop(QWidget *w) {
    QScreen *screen = w->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The frame is known only once the window has been shown; before that its client size stands
// in for it.
QSize OuterSize(QWidget *w) {
    return w->isVisible() ? w->frameGeometry().size() : w->size();
}

} // namespace

void CentreOnScreen(QWidget *w) {
    const QRect desktop = AvailableDesktop(w);
    if (desktop.isEmpty())
        return;
    w->move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, OuterSize(w), desktop).topLeft());
}

void CentreOver(QWidget *w, QWidget *parent) {
    if (!parent) {
        CentreOnScreen(w);
        return;
    }
    const QSize size = OuterSize(w);
    QRect place = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size,
                                      parent->window()->frameGeometry());
    const QRect desktop = AvailableDesktop(parent);
    if (!desktop.isEmpty()) {
        // Keep the title bar reachable when the parent sits near a desktop edge.
        place.moveLeft(qBound(desktop.left(), place.left(), desktop.right() - size.width() + 1));
        place.moveTop(qBound(desktop.top(), place.top(), desktop.bottom() - size.height() + 1));
    }
    w->move(place.topLeft());
}
