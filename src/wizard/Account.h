#pragma once
// The factory accounts the wizard tries first, per camera family. They are settings (section "Account"
// of option.ini) whose defaults are the factory values.

#include <QString>

namespace qm {

class TfrmMain;

struct TCameraAccount {
    QString user, password;
};

TCameraAccount DefaultAccount(TfrmMain& main, int family);

} // namespace qm
