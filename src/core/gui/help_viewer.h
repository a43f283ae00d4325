// The help window as the desktop's door drives it. The window itself is one of the dialogs; the
// composition root hands the Qt host a factory that makes it when help is first asked for.
#pragma once

namespace vurd {

class HelpViewer {
  public:
    virtual ~HelpViewer() = default;
    // The topic of a help context number (10 contents, 2020 index, a menu item's or control's).
    virtual void showContext(int context) = 0;
    virtual void showSearch() = 0;
    virtual void showHelpOnHelp() = 0;
    virtual void quit() = 0;
};

}  // namespace vurd
