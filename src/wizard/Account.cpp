#include "wizard/Account.h"

#include "discovery/DevInfo.h"
#include "shell/OptionFile.h"
#include "shell/ui/MainWindow.h"

namespace qm {

TCameraAccount DefaultAccount(TfrmMain& main, int family) {
    TOptionFile options("option.ini", main.ProgramDir().toStdString(), main.UserDir().toStdString());
    TCameraAccount a;
    a.user = QString::fromStdString(options.ReadString("Account", "user", "admin"));
    // CTP cameras leave the factory with a password; the other families with none.
    if (family == dfCtp) a.password = QString::fromStdString(options.ReadString("Account", "ctppassword", "tulve"));
    return a;
}

} // namespace qm
