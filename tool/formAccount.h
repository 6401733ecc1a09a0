// The NVR login dialog: user name and password, stored in g_NvrUser / g_NvrPassword by
// "Submit". The close box closes it storing nothing; Enter and Esc do nothing.
#pragma once

#include "platform/forms/form.h"

class formAccount : public forms::Form {
  public:
    formAccount();

    // "Submit".
    void Command1_Click();

  protected:
    void Design() override;
    void Form_Load() override;
};

// The program's one login dialog (loaded afresh for every Show).
formAccount& FormAccount();
