/*
 * Reads the wizard's first-try camera account from the "Account" section of the option file, with
 * the family's factory user and password as the defaults.
 */
#include "wizard/Account.h"

#include "families/Family.h"
#include "shell/OptionFile.h"
#include "shell/ui/MainWindow.h"

namespace qm {

TCameraAccount DefaultAccount(TfrmMain& main, int family) {
    TOptionFile options("option.ini", main.ProgramDirOf("option.ini").toStdString(),
                        main.UserDir().toStdString());
    const family::TFactoryAccount factory = family::FamilyOf(family).FactoryAccount();
    TCameraAccount a;
    a.user = QString::fromStdString(options.ReadString("Account", "user", factory.user));
    // A family with no password key keeps an empty password: nothing is read from the file for it.
    if (!factory.passwordOption.empty())
        a.password =
            QString::fromStdString(options.ReadString("Account", factory.passwordOption, factory.password));
    return a;
}

} // namespace qm
