// The restore list: every row of the settings table in one grid; a click on a row copies it
// into the main window's settings panel and closes the list. It holds its own connection and
// record set. Nothing in the main window opens it.
#pragma once

#include <string>

#include "platform/db/database.h"
#include "platform/forms/controls.h"
#include "platform/forms/form.h"
#include "tool/Module_Database.h"

namespace tool {

class form_main;

inline constexpr char kListCaption[] = " Restore List";

class formList : public forms::Form {
  public:
    // `main` receives a clicked row; `folder` holds data.mdb (the main window's folder).
    explicit formList(form_main& main, std::string folder = ProgramFolder());
    ~formList() override;

    void Grid_List_Click();

    forms::Grid& Grid_List() const { return Get<forms::Grid>("Grid_List"); }

    db::Connection m_Conn;
    db::Recordset m_Rs;

  protected:
    void Form_Initialize() override;
    void Design() override;
    void Form_Load() override;
    void Form_Activate() override;

  private:
    form_main& main_;
    std::string folder_;
};

}  // namespace tool
