/*
 * Builds two linked, non-modal boxes on the first show() and from then on only shows and hides
 * them. The first showing hides the main window; "More" presents the second box, whose show event
 * hides the first. Leaving either box by its button, Esc or the window frame runs the same
 * handler, which brings the main window back. The small widget classes know nothing of this flow:
 * they call the functions that AboutBoxes sets on them.
 */
#include "dialogs/gui/about_boxes.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <utility>

#include "core/gui/data_dir.h"
#include "core/gui/twips.h"
#include "core/gui/window_return.h"

namespace vurd {

namespace {

constexpr int kLineHeight = 255;
const QColor kGrey(0x80, 0x80, 0x80);

// A top-level box whose Esc and window frame run a given action, and which reports being shown.
class AboutWindow : public QDialog {
  public:
    std::function<void()> onReject;
    std::function<void()> onShown;

    // QDialog also calls reject() when the window frame closes it. The base version is not called,
    // so nothing hides the box unless the action does; with no action set the box stays open.
    void reject() override {
        if (onReject) onReject();
    }

  protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        // Spontaneous show events come from the window system, for example when a minimized window
        // is restored. They are passed over, so that the action runs only when the program shows
        // the box.
        if (onShown && !event->spontaneous()) onShown();
    }
};

// The picture box: a label that reports a left click.
class PictureBox : public QLabel {
  public:
    std::function<void()> onClick;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && onClick) onClick();
    }
};

// Shows a box with the keyboard: a window that is only shown gets no keyboard without a window manager.
void Present(QWidget* box) {
    box->show();
    box->raise();
    box->activateWindow();
}

// Makes an empty box without a parent, so the caller owns it. All measures are in twips:
// contentBottom is the lower edge of the lowest child, and left and top give the place on the
// screen.
AboutWindow* NewBox(const char* name, const char* caption, int outerWidth, int left, int top,
                    int contentBottom) {
    auto* box = new AboutWindow;
    box->setObjectName(name);
    box->setWindowTitle(caption);
    box->setModal(false);
    box->setAttribute(Qt::WA_QuitOnClose, false);  // an about box never ends the program
    // The outer width loses 120 twips and the content gains 120 below: the first box, given 3885
    // and 4095, gets an inner size of 3765 by 4215 twips.
    box->setFixedSize(TwipsToPixelsX(outerWidth - 120), TwipsToPixelsY(contentBottom + 120));
    box->move(TwipsToPixelsX(left), TwipsToPixelsY(top));
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, kGrey);
    box->setPalette(pal);
    box->setAutoFillBackground(true);
    QFont small = box->font();
    small.setPointSizeF(kDialogFontPoints);
    box->setFont(small);
    return box;
}

// Widens a box and its text lines when a line's text does not fit in the laid-out width, as happens with
// fonts wider than the one the layout was made for.
void FitTextWidth(QWidget* box) {
    // Everything from here on is in pixels. The children must already be placed, because the check
    // adds each label's left edge, the width its text asks for and the margin.
    const int margin = TwipsToPixelsX(120);
    int needed = box->width();
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        // A label with a picture does not count towards the width; only text can widen the box.
        if (label->pixmap().isNull())
            needed = std::max(needed, label->x() + label->sizeHint().width() + margin);
    }
    if (needed == box->width()) return;
    const int extra = needed - box->width();
    box->setFixedWidth(needed);
    // No layout manages these children, so each is adjusted by hand. If a box of 250 pixels needs
    // 270, extra is 20: text lines and the rule grow by 20, while buttons and the picture move
    // right by 10.
    for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLabel*>(child) != nullptr && !static_cast<QLabel*>(child)->pixmap().isNull()) {
            child->move(child->x() + extra / 2, child->y());  // the picture stays in the middle
        } else if (qobject_cast<QLabel*>(child) != nullptr || qobject_cast<QFrame*>(child) != nullptr) {
            child->resize(child->width() + extra, child->height());
        } else {
            child->move(child->x() + extra / 2, child->y());  // buttons stay in the middle
        }
    }
}

QLabel* AddLine(QWidget* parent, const QString& text, int left, int top, int width,
                Qt::Alignment align = Qt::AlignLeft) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(TwipsRect(left, top, width, kLineHeight));
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

}  // namespace

AboutBoxes::AboutBoxes(QWidget* mainWindow, std::function<void()> playKennelSound)
    : mainWindow_(mainWindow), playKennelSound_(std::move(playKennelSound)) {}

// The boxes have no parent, so nothing else deletes them. Before the first show() both pointers
// are null and delete does nothing.
AboutBoxes::~AboutBoxes() {
    delete moref_;
    delete form1_;
}

void AboutBoxes::show() {
    // Taken before create() sets form1_, since the main window is hidden below only on the call
    // that creates the boxes.
    const bool creating = form1_ == nullptr;
    if (creating) create();
    Present(form1_);
    // Hidden once the box is up, so that the box remembers where the keyboard was.
    if (creating && mainWindow_ != nullptr) mainWindow_->hide();
}

// Makes both boxes together: the click handlers and the second box's show action use form1_ and
// moref_ without a null check.
void AboutBoxes::create() {
    createForm1();
    createMoref();
    // However a box goes, the keyboard goes back: the first box to the main window, the second to
    // the first, which hands on to the main window when it is hidden itself.
    ReturnKeyboardOnHide(form1_, mainWindow_);
    ReturnKeyboardOnHide(moref_, form1_);
}

void AboutBoxes::createForm1() {
    AboutWindow* box = NewBox("about_form1", "About Vurd...", 3885, 3390, 1905, 3600 + 495);
    box->onReject = [this] { clickAboutOk(); };
    form1_ = box;
    // The 360 twips are the 120 that NewBox() takes off plus a margin of 120 on either side, which
    // leaves 3525 for a full line.
    constexpr int kWidth = 3885 - 360;

    QLabel* title = new QLabel("Vurd", box);
    title->setObjectName("about_title");
    QFont big = title->font();
    // The label takes over the box's font, which NewBox() sized in points. For a font sized in
    // pixels pointSizeF() gives -1, and doubling that would be no valid size.
    big.setPointSizeF(big.pointSizeF() * 2.0);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(TwipsRect(120, 120, kWidth, 495));
    AddLine(box, "Version  1.6", 120, 660, kWidth, Qt::AlignHCenter)->setObjectName("about_version");

    AddLine(box, "A front end for PGP 2.x style command lines,", 120, 1020, kWidth);
    AddLine(box, "made by the Vurd developers.", 120, 1260, kWidth);
    AddLine(box, "With thanks to:", 120, 1620, kWidth);
    const std::pair<const char*, const char*> thanks[] = {
        {"PGP 2.x", "for the commands it speaks"},
        {"GnuPG", "for doing the real work"},
        {"Qt", "for the windows and buttons"},
        {"You", "for reading this far"},
    };
    // The four rows start at 1860, 2100, 2340 and 2580, so the last ends at 2835, above the rule
    // at 3360. The second column ends at 1200 + 2445 = 3645, level with the full lines.
    int top = 1860;
    for (const auto& [who, what] : thanks) {
        AddLine(box, who, 240, top, 960);
        AddLine(box, what, 1200, top, kWidth - 1080);
        top += 240;
    }

    auto* rule = new QFrame(box);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    rule->setGeometry(TwipsRect(120, 3360, kWidth, 60));

    auto* more = new QPushButton("&More", box);
    more->setObjectName("about_more");
    more->setGeometry(TwipsRect(2520, 3600, 1215, 495));
    auto* ok = new QPushButton("&I don't buy a word of it.", box);
    ok->setObjectName("about_ok");
    ok->setGeometry(TwipsRect(120, 3600, 2295, 495));
    QWidget::setTabOrder(more, ok);
    // The box is not visible yet; Qt remembers the choice and gives this button the keyboard once
    // the window becomes active.
    more->setFocus(Qt::OtherFocusReason);
    QObject::connect(more, &QPushButton::clicked, box, [this] { clickMore(); });
    QObject::connect(ok, &QPushButton::clicked, box, [this] { clickAboutOk(); });
    // Has to come last, after every child has its place.
    FitTextWidth(box);
}

void AboutBoxes::createMoref() {
    AboutWindow* box = NewBox("about_moref", "More Information", 4020, 3405, 1200, 4920 + 495);
    box->onReject = [this] { clickAdorable(); };
    // Hides the first box directly rather than through clickAboutOk(), which would also show the
    // main window.
    box->onShown = [this] { form1_->hide(); };
    moref_ = box;
    constexpr int kWidth = 4020 - 360;

    AddLine(box, "Problems, bugs, requests, ideas, comments?", 120, 120, kWidth);
    AddLine(box, "Tell the Vurd developers in the project's issue tracker.", 120, 360, kWidth);
    AddLine(box, "If you like this shell, or even if you just want", 120, 720, kWidth);
    AddLine(box, "to say thanks, a kind word is all the fee we ask.", 120, 960, kWidth);
    AddLine(box, "The Vurd developers", 480, 1200, kWidth - 360);
    AddLine(box, "care of the project's issue tracker", 480, 1440, kWidth - 360);
    AddLine(box, "(no postal address, no money, please)", 480, 1680, kWidth - 360);

    // PictureBox has no constructor that takes a parent, so the parent is set separately; from
    // then on the box owns it.
    auto* picture = new PictureBox;
    picture->setParent(box);
    picture->setObjectName("Picture1");
    picture->setGeometry(TwipsRect(480, 2040, 3030, 2505));
    picture->setAlignment(Qt::AlignCenter);
    picture->setAccessibleName("Biscuit and Pepper");
    picture->setAccessibleDescription("A picture of the kennel crew; a click plays their sound");
    const std::string picturePath = DataFilePath("dogs.png");
    // Without a picture file the label stays empty but still answers clicks, and FitTextWidth()
    // then treats it as a text line.
    if (!picturePath.empty()) picture->setPixmap(QPixmap(QString::fromStdString(picturePath)));
    picture->onClick = [this] {
        if (playKennelSound_) playKennelSound_();
    };
    AddLine(box, "Biscuit and Pepper, the kennel crew", 120, 4560, kWidth, Qt::AlignHCenter);

    auto* adorable = new QPushButton("Ooooo...They're adorable!", box);
    adorable->setObjectName("Command3D1");
    adorable->setGeometry(TwipsRect(720, 4920, 2535, 495));
    adorable->setFocus(Qt::OtherFocusReason);
    QObject::connect(adorable, &QPushButton::clicked, box, [this] { clickAdorable(); });
    FitTextWidth(box);
}

// The main window is shown first, so that it is there to take the keyboard when hiding the box
// hands it back.
void AboutBoxes::clickAboutOk() {
    if (mainWindow_ != nullptr) mainWindow_->show();
    form1_->hide();
}

// The first box is not hidden here but by the show event of the second.
void AboutBoxes::clickMore() {
    Present(moref_);
}

// form1_ needs no call here, because showing this box has already hidden it.
void AboutBoxes::clickAdorable() {
    moref_->hide();
    if (mainWindow_ != nullptr) mainWindow_->show();
}

}  // namespace vurd
