#include "wizard/WizardPages.h"

#include "shell/ui/MainWindow.h"
#include "shell/ui/PageBase.h"
#include "discovery/DevInfo.h"
#include "wizard/AuthInput.h"
#include "wizard/ChkDdns.h"
#include "wizard/DevList.h"
#include "wizard/GuidePages.h"
#include "wizard/SetIP.h"
#include "wizard/SetWifi.h"
#include "wizard/SelMode.h"

#include <QLabel>
#include <QLabel>
#include <QPushButton>

namespace qm {

namespace {

struct PageInfo {
    const char* className;
    const char* windowName;
    const char* caption;
    const char* back;  // page shown by GoBack, or nullptr
    const char* next;  // page shown by GoNext, or nullptr
    bool countsCamera; // GoNext raises CameraNumber
    bool needsAccount = false; // GoNext confirms the camera account first
};

constexpr PageInfo kPages[] = {
    {"TfrmEsy_PortForward", "frmEsy_PortForward", "Step 7:Port Forwarding", "TfrmEsy_ChkDDNS", "TfrmEsy_SelAccess",
     true},
    {"TfrmEsy_SelAccess", "frmEsy_SelAccess", "Step 8:Completion", "TfrmEsy_PortForward", "TfrmEsy_DevList", true},
};

// A page in the wizard's order, with Back and Next.
class TfrmStepPage : public TfrmPageBase {
public:
    TfrmStepPage(TfrmMain* main, const PageInfo& info) : TfrmPageBase(main, info.windowName), info_(info) {
        setWindowTitle(info.caption);
        auto* back = new QPushButton("&Back", this);
        back->setObjectName("btnPre");
        back->setGeometry(430, 350, 90, 28);
        connect(back, &QPushButton::clicked, this, [this] { GoBack(); });
        auto* next = new QPushButton("&Next", this);
        next->setObjectName("btnNext");
        next->setGeometry(530, 350, 90, 28);
        connect(next, &QPushButton::clicked, this, [this] { GoNext(); });
        camera_ = new QLabel(this);
        camera_->setGeometry(20, 20, 600, 60);
    }

    bool GoBack() override {
        if (info_.back) Main()->ShowPage(info_.back);
        return true;
    }
    bool GoNext() override {
        if (!info_.next) return false;
        if (info_.needsAccount) {
            const TDevInfo* cam = Main()->CurrentCamera();
            if (!cam) return false;
            if (!Main()->WizardAuthorized && !ConfirmCameraAccount(*Main(), *cam)) return false;
            Main()->WizardAuthorized = true;
        }
        if (info_.countsCamera) ++Main()->CameraNumber;
        Main()->ShowPage(info_.next);
        return true;
    }

protected:
    void OnShow() override {
        const TDevInfo* cam = Main()->CurrentCamera();
        camera_->setText(cam ? QString::fromStdString(cam->Name) + "\n" + TfrmMain::CameraLanUrl(*cam) : QString());
    }

private:
    const PageInfo& info_;
    QLabel* camera_ = nullptr;
};

} // namespace

void RegisterWizardPages(TfrmMain& main) {
    main.RegisterPage("TfrmSel_Mode", [](TfrmMain* m) { return new TfrmSel_Mode(m); });
    main.RegisterPage("TfrmLinkSource", NewLinkSourcePage);
    main.RegisterPage("TfrmEsy_Line", NewEsyLinePage);
    main.RegisterPage("TfrmEsy_DevList", [](TfrmMain* m) { return new TfrmEsy_DevList(m); });
    main.RegisterPage("TfrmEsy_SetIP", [](TfrmMain* m) { return new TfrmEsy_SetIP(m); });
    main.RegisterPage("TfrmEsy_SetWIFI", NewSetWifiPage);
    main.RegisterPage("TfrmEsy_ChkDDNS", NewChkDdnsPage);
    for (const PageInfo& info : kPages)
        main.RegisterPage(info.className, [&info](TfrmMain* m) { return new TfrmStepPage(m, info); });
}

} // namespace qm
