/*
 * Drives the two about boxes through a main window that they hide and bring back. AboutBoxes
 * creates the first box on the first show, which hides the main window; the button about_more then
 * swaps the first box for the second. Each way out has to end with both boxes hidden and the main
 * window visible, and the boxes are kept for later showings. A separate test follows the keyboard
 * focus along the same paths, and the last one inspects the picture, icon and sound files.
 */
#include "dialogs/gui/about_boxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <cstdint>
#include <cstring>
#include <functional>

#include "core/gui/data_dir.h"
#include "support/gui_util.h"

namespace vurd {
namespace {

using test::Child;

// The member order matters: boxes holds a pointer to main and a callback that counts in sounds, so
// both are declared first and outlive it.
class AboutBoxesTest : public ::testing::Test {
  protected:
    void SetUp() override { main.show(); }

    // Finds the target by object name as a plain QWidget, so the same helper clicks push buttons
    // and the Picture1 label.
    void Click(QWidget* box, const char* name) {
        QTest::mouseClick(Child<QWidget>(box, name), Qt::LeftButton);
    }

    QWidget main;
    int sounds = 0;
    AboutBoxes boxes{&main, [this] { ++sounds; }};
};

TEST_F(AboutBoxesTest, AboutMoreAdorableEndsWithOnlyTheMainWindow) {
    boxes.show();
    QDialog* form1 = boxes.form1();
    ASSERT_NE(form1, nullptr);
    EXPECT_FALSE(main.isVisible()) << "creating the first box hides the main window";
    EXPECT_TRUE(form1->isVisible());
    EXPECT_EQ(form1->windowTitle(), "About Vurd...");

    Click(form1, "about_more");
    QDialog* moref = boxes.moref();
    EXPECT_TRUE(moref->isVisible());
    EXPECT_FALSE(form1->isVisible()) << "showing the second box hides the first";
    EXPECT_EQ(moref->windowTitle(), "More Information");

    // A click on the picture runs the sound callback once and leaves the box open.
    Click(moref, "Picture1");
    EXPECT_EQ(sounds, 1);
    EXPECT_TRUE(moref->isVisible());

    Click(moref, "Command3D1");
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(form1->isVisible());
    EXPECT_FALSE(moref->isVisible());
}

TEST_F(AboutBoxesTest, TheFirstButtonShowsTheMainWindowAgain) {
    boxes.show();
    Click(boxes.form1(), "about_ok");
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(boxes.form1()->isVisible());
}

TEST_F(AboutBoxesTest, ALaterShowingKeepsTheBoxesAndTheMainWindow) {
    boxes.show();
    QDialog* form1 = boxes.form1();
    Click(form1, "about_ok");
    // Only the showing that creates the first box hides the main window; this second one leaves it
    // visible behind the box.
    boxes.show();
    EXPECT_EQ(boxes.form1(), form1) << "hidden, not made anew";
    EXPECT_TRUE(form1->isVisible());
    EXPECT_TRUE(main.isVisible());
}

TEST_F(AboutBoxesTest, ClosingABoxByItsFrameBringsBackTheMainWindow) {
    boxes.show();
    boxes.form1()->close();
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(boxes.form1()->isVisible());

    // The boxes exist by now, so show no longer hides the main window. The test hides it by hand,
    // or the visibility check after Esc would pass without proving anything.
    main.hide();
    boxes.show();
    Click(boxes.form1(), "about_more");
    QTest::keyClick(boxes.moref(), Qt::Key_Escape);
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(boxes.moref()->isVisible());
}

// However the boxes go (the buttons, Esc, the window frame's close button), the main window comes back
// with the keyboard on the control that had it; the second box takes the keyboard when it comes.
TEST(AboutBoxesKeyboard, EveryWayOutGivesTheMainWindowItsFocusBack) {
    QWidget main;
    // The first field would be the natural place for the focus to land. Putting it on the second
    // one shows that the old focus was restored, not merely some focus given.
    auto* first = new QLineEdit(&main);
    auto* second = new QLineEdit(&main);
    second->move(0, 40);
    AboutBoxes boxes(&main, [] {});
    auto byFrame = [](QDialog* box) {
        // Sends the close event to the native window handle, the way it arrives from a window
        // manager, instead of calling close() on the widget.
        QCloseEvent event;
        QCoreApplication::sendEvent(box->windowHandle(), &event);
    };
    auto esc = [](QDialog* box) { QTest::keyClick(box, Qt::Key_Escape); };
    auto button = [](const char* name) {
        return [name](QDialog* box) { QTest::mouseClick(Child<QWidget>(box, name), Qt::LeftButton); };
    };
    // With viaMore set, the close action is applied to the second box after it has been opened
    // from the first.
    const struct {
        const char* name;
        bool viaMore;
        std::function<void(QDialog*)> close;
    } ways[] = {
        {"I don't buy a word of it", false, button("about_ok")},
        {"Esc", false, esc},
        {"the frame", false, byFrame},
        {"More, They're adorable", true, button("Command3D1")},
        {"More, Esc", true, esc},
        {"More, the frame", true, byFrame},
    };
    // The boxes are created in the first round and reused afterwards. That round therefore returns
    // from a hidden main window, the later ones from a main window that stayed visible.
    main.show();
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Each round puts the keyboard back on the second field before show, since that is the
        // state the boxes have to restore.
        test::Activate(&main);
        second->setFocus(Qt::OtherFocusReason);
        boxes.show();
        QDialog* box = boxes.form1();
        // Activation comes from the window system after a delay, so the test waits for it. The
        // assertion stops here because key events and focus checks mean little without an active
        // box.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == box; }));
        if (way.viaMore) {
            QTest::mouseClick(Child<QWidget>(box, "about_more"), Qt::LeftButton);
            box = boxes.moref();
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == box; }))
                << "More Information has the keyboard";
            EXPECT_EQ(QApplication::focusWidget(), Child<QWidget>(box, "Command3D1"));
        }
        way.close(box);
        EXPECT_FALSE(boxes.form1()->isVisible());
        // This is evaluated in the rounds that never open the second box too, so moref() has to
        // return a valid box once show has run.
        EXPECT_FALSE(boxes.moref()->isVisible());
        EXPECT_TRUE(main.isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &main; }));
        EXPECT_EQ(QApplication::focusWidget(), second);
    }
    (void)first;
}

TEST_F(AboutBoxesTest, TheBoxesShowTheirTexts) {
    boxes.show();
    QStringList texts;
    for (QDialog* box : {boxes.form1(), boxes.moref()}) {
        for (const QLabel* label : box->findChildren<QLabel*>()) texts << label->text();
    }
    // QStringList::contains compares whole entries, so each text has to match one label exactly,
    // including the two blanks in "Version  1.6".
    for (const char* text : {"Vurd", "Version  1.6", "Problems, bugs, requests, ideas, comments?",
                             "If you like this shell, or even if you just want"}) {
        EXPECT_TRUE(texts.contains(text)) << text;
    }
    // The ampersand marks the shortcut letter and is part of what text() returns.
    EXPECT_EQ(Child<QPushButton>(boxes.form1(), "about_more")->text(), "&More");
    EXPECT_EQ(Child<QPushButton>(boxes.form1(), "about_ok")->text(), "&I don't buy a word of it.");
    EXPECT_EQ(Child<QPushButton>(boxes.moref(), "Command3D1")->text(), "Ooooo...They're adorable!");
    const QLabel* picture = Child<QLabel>(boxes.moref(), "Picture1");
    EXPECT_EQ(picture->pixmap().size(), QSize(200, 165));
}

TEST(AboutAssets, PictureHas256ColoursAndTheSoundIsShortPcm) {
    const QImage picture(QString::fromStdString(DataFilePath("dogs.png")));
    EXPECT_EQ(picture.size(), QSize(200, 165));
    EXPECT_EQ(picture.format(), QImage::Format_Indexed8);
    EXPECT_LE(picture.colorCount(), 256);
    const QImage icon(QString::fromStdString(DataFilePath("vurd32.png")));
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_LE(icon.colorCount(), 16);

    QFile wav(QString::fromStdString(DataFilePath("kennel.wav")));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray data = wav.readAll();
    // The reads below reach up to byte 43, so a shorter file has to stop the test here.
    ASSERT_GE(data.size(), 44);
    EXPECT_EQ(data.left(4), "RIFF");
    EXPECT_EQ(data.mid(8, 8), "WAVEfmt ");
    // WAV numbers are stored low byte first: the bytes 0x01 0x00 give 1. Each char is made
    // unsigned before it is widened, or a byte of 0x80 and above would spread its sign into the
    // upper bits.
    auto u16 = [&](int at) {
        return static_cast<std::uint16_t>(std::uint8_t(data[at]) | std::uint8_t(data[at + 1]) << 8);
    };
    auto u32 = [&](int at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    EXPECT_EQ(u16(20), 1) << "PCM";
    const std::uint32_t bytesPerSecond = u32(28);
    // Offset 40 holds the length of the samples only in the plain layout, where a 16-byte format
    // chunk is followed directly by the data chunk.
    const std::uint32_t dataBytes = u32(40);
    EXPECT_GT(dataBytes, 0u);
    // Sample bytes divided by bytes per second is the playing time, so a smaller count means less
    // than a second.
    EXPECT_LT(dataBytes, bytesPerSecond) << "under one second";
}

}  // namespace
}  // namespace vurd
