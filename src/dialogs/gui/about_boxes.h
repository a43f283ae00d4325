// The two about boxes, "About Vurd..." and "More Information", created on the first showing and only
// hidden afterwards.
#pragma once

#include <QDialog>
#include <functional>

class QPushButton;

namespace vurd {

class AboutBoxes {
  public:
    // mainWindow is hidden when the first box is created and shown again by "&I don't buy a word of it."
    // and "Ooooo...They're adorable!". playKennelSound is called by a click on the picture and must not
    // block.
    AboutBoxes(QWidget* mainWindow, std::function<void()> playKennelSound);
    ~AboutBoxes();
    AboutBoxes(const AboutBoxes&) = delete;
    AboutBoxes& operator=(const AboutBoxes&) = delete;

    // "&About...": shows `about_form1` without waiting. Its creation, on the first call, hides the main
    // window; later calls leave the main window as it is.
    void show();

    // The boxes, or nullptr before the first show().
    QDialog* form1() const { return form1_; }
    QDialog* moref() const { return moref_; }

  private:
    void create();
    void createForm1();
    void createMoref();
    void clickAboutOk();
    void clickMore();
    void clickAdorable();

    QWidget* mainWindow_;
    std::function<void()> playKennelSound_;
    QDialog* form1_ = nullptr;
    QDialog* moref_ = nullptr;
};

}  // namespace vurd
