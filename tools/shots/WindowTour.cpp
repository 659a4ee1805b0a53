/*
 * Builds a throwaway program setup for one language under workDir/lang, then shows each view of
 * the program in turn. The setup is a fresh folder tree, an option file naming the language and a
 * router catalogue. The main window gets the wizard pages and an advanced page whose adapter hook
 * reports one fixed network card. The camera lists are shown empty first, then two cameras are
 * merged into discovery before the wizard pages, editor tabs and stack-built dialogs are handed to
 * visit. The main window lives in an inner block, so it and every dialog parented to it are
 * destroyed before the folder is removed.
 */
#include "WindowTour.h"

#include "advanced/AdvEditor.h"
#include "advanced/AdvMain.h"
#include "discovery/DiscoveryManager.h"
#include "lang/BuiltinLanguages.h"
#include "protocols/HandOver.h"
#include "router/ui/PortForwardDialog.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Translate.h"
#include "upgrade/ui/UpgradeDialog.h"
#include "wizard/AuthInput.h"
#include "wizard/Countdown.h"
#include "wizard/DevList.h"
#include "wizard/GuidePages.h"
#include "wizard/SetDdns.h"
#include "wizard/WizardPages.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>

namespace qm::tour {

namespace {

// Discovery's ports in the tour, away from those of the widget tests.
constexpr std::uint16_t kPortBase = 46000;

void WriteFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    // A file that cannot be opened is silently left unwritten.
    if (f.open(QIODevice::WriteOnly)) f.write(text);
}

// Made-up cameras; their addresses are on loopback, so a look at one goes nowhere.
TDevInfo Camera(int family, const char* mac, const char* name, const char* ip, const char* ddnsUser) {
    TDevInfo d;
    d.Family = family;
    d.Mac = mac;
    d.Name = name;
    d.IP = ip;
    d.HttpPort = 80;
    d.DdnsUser = ddnsUser;
    return d;
}

void Settle() {
    // Three rounds of pending events let the layout and paint work queued by show() run before
    // visit sees the window.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Shows a window, lets it lay out and hands it to visit.
void Visit(const std::function<void(const QString&, QWidget&)>& visit, const QString& name, QWidget& w) {
    w.show();
    Settle();
    visit(name, w);
}

} // namespace

QStringList Languages() {
    QStringList codes;
    for (const auto& item : lang::BuiltinLanguages())
        codes << QString::fromLatin1(item.code.data(), static_cast<qsizetype>(item.code.size()));
    return codes;
}

void VisitWindows(const QString& lang, const QString& workDir,
                  const std::function<void(const QString& name, QWidget& window)>& visit) {
    const QString root = workDir + "/" + lang;
    // Clearing first means each language starts from an empty tree, even if an earlier run left
    // files behind.
    QDir(root).removeRecursively();
    for (const char* d : {"prog/Router", "user", "tmp", "run"})
        QDir().mkpath(root + "/" + d);
    // Limits the runtime folder to its owner (read, write, execute).
    QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // For lang "de" this writes "[Global]\r\nlan=de\r\n".
    WriteFile(root + "/user/option.ini", "[Global]\r\nlan=" + lang.toUtf8() + "\r\n");
    // A router catalogue beside the program: the port-mapping dialog then fetches none.
    QByteArray catalogue = "[Router]\r\nCount=2\r\n[ROUTER]\r\nrpath1=upnp_igd.so\r\nrpath2=home.so\r\n";
    // Each built-in code adds two name lines, e.g. "fr" gives "RfrName1=UPnP IGD router" and
    // "RfrName2=Home router".
    for (const QString& code : Languages())
        catalogue +=
            "R" + code.toUtf8() + "Name1=UPnP IGD router\r\nR" + code.toUtf8() + "Name2=Home router\r\n";
    WriteFile(root + "/prog/Router/Router.ini", catalogue);

    THandOver handOver{[] {}};
    const TDiscoveryConfig discovery = TDiscoveryConfig::Loopback(kPortBase);
    TMainSetup setup;
    setup.handOver = &handOver;
    setup.programDir = root + "/prog";
    setup.userDir = root + "/user";
    setup.tempDir = root + "/tmp";
    setup.runtimeDir = root + "/run";
    setup.localeName = "en_US";
    setup.cgiNet = discovery.cgi;
    // Warnings are swallowed, so nothing pops up over the views being captured.
    setup.warn = [](const QString&, const QString&) {};
    {
        TfrmMain main(setup);
        // Pages must be registered before Initialize; the advanced page's factory replaces the
        // adapter lookup with one fixed card and reports success.
        RegisterWizardPages(main);
        main.RegisterPage("TfrmAdv_Main", [discovery](TfrmMain* m) {
            TfrmAdv_Main::Hooks hooks;
            hooks.adapters = [](std::vector<TNET_CARD>& cards) {
                TNET_CARD card;
                card.Description = "enp3s0 (Intel Corporation Ethernet Connection I219-V)";
                card.IPAddress = "192.168.1.100";
                card.SubnetMask = "255.255.255.0";
                card.DefaultGateway = "192.168.1.1";
                card.Index = 2;
                cards.push_back(card);
                return true;
            };
            return new TfrmAdv_Main(m, discovery, hooks);
        });
        // On failure the tour ends early and the folder stays in place.
        if (!main.Initialize()) return;
        main.show();
        // The camera lists while nothing is found, with the longest of their notices.
        const QString notice =
            Tr("IDS_NOCAM_FIREWALL").replace("%s", "10000, 10001, 10002, 7999, 6800, 3565, 8600");
        main.ShowPage("TfrmEsy_DevList");
        // The cast assumes the page registered under this name is a TfrmEsy_DevList; the same
        // holds for TfrmAdv_Main below.
        static_cast<TfrmEsy_DevList*>(main.Page("TfrmEsy_DevList"))->plInfo->setText(notice);
        Visit(visit, "main-4-devlist-empty", main);
        main.ShowPage("TfrmAdv_Main");
        static_cast<TfrmAdv_Main*>(main.Page("TfrmAdv_Main"))->plInfo->setText(notice);
        Visit(visit, "advanced-empty", main);

        // The cameras are added only after the two empty views, so every later page lists both.
        TDiscoveryManager& found = *main.Discovery();
        found.MergeDevice(Camera(dfCtp, "00:0E:53:12:34:56", "Front door", "127.0.0.21", "ab1234"));
        found.MergeDevice(Camera(dfMoI, "00:1A:2B:3C:4D:5E", "Garden camera", "127.0.0.22", "cd5678"));

        const std::pair<const char*, const char*> pages[] = {
            {"TfrmSel_Mode", "main-1-welcome"},         {"TfrmLinkSource", "main-2-power"},
            {"TfrmEsy_Line", "main-3-cable"},           {"TfrmEsy_DevList", "main-4-devlist"},
            {"TfrmEsy_SetIP", "main-5-setip"},          {"TfrmEsy_SetWIFI", "main-6-wifi"},
            {"TfrmEsy_ChkDDNS", "main-7-ddns"},         {"TfrmEsy_PortForward", "main-8-portforward"},
            {"TfrmEsy_SelAccess", "main-9-completion"},
        };
        for (auto [page, name] : pages) {
            main.ShowPage(page);
            Visit(visit, name, main);
        }
        main.ShowPage("TfrmAdv_Main");
        auto& adv = *static_cast<TfrmAdv_Main*>(main.Page("TfrmAdv_Main"));
        // Selecting the first row gives the editor a camera to show on both tabs.
        adv.ListView->selectRow(0);
        Visit(visit, "advanced-general", main);
        adv.Editor().PageControl->setCurrentIndex(1);
        Visit(visit, "advanced-other", main);
        // Returns the editor to its first tab.
        adv.Editor().PageControl->setCurrentIndex(0);

        const std::pair<const char*, const char*> helps[] = {
            {"IDS_LINKSOURCE", "dialog-help-power"},
            {"IDS_LINKNETWORK", "dialog-help-cable"},
            {"IDS_FOUNDIPCAM", "dialog-help-list"},
        };
        for (auto [key, name] : helps) {
            // Each dialog lives only for its loop pass, so it is destroyed before the next one
            // opens.
            TFrmQInfo help(&main);
            help.SetText(Tr(key));
            Visit(visit, name, help);
        }
        for (int family : {dfNone, dfCtp}) {
            TfrmAuthInput auth(&main);
            auth.SetFamily(family);
            // dfNone gives "dialog-auth", dfCtp gives "dialog-auth-factory".
            Visit(visit, family == dfNone ? "dialog-auth" : "dialog-auth-factory", auth);
        }
        {
            TfrmEsy_SetDDNS ddns(&main);
            ddns.SetCamera("http://127.0.0.22", dfMoI);
            Visit(visit, "dialog-setddns", ddns);
        }
        const std::pair<const char*, const char*> waits[] = {
            {nullptr, "dialog-countdown"},
            {"IDS_REMOVELAN", "dialog-countdown-unplug"},
            {"IDS_PLUGLAN", "dialog-countdown-plug"},
        };
        for (auto [hint, name] : waits) {
            TfrmCountdown countdown(&main);
            // The cancel confirmation always answers yes without asking.
            countdown.confirmCancel = [] { return true; };
            // A null hint becomes an empty QString, giving the plain countdown with no
            // instruction.
            countdown.Prepare(60, "00:0E:53:12:34:56", "127.0.0.21", hint ? Tr(hint) : QString());
            Visit(visit, name, countdown);
        }
        {
            // Every request the dialog makes through this callback is answered with idOk.
            TfrmPortForward mapping(&main, [](const char*, const char*, int) { return int(idOk); });
            Visit(visit, "dialog-portmapping", mapping);
        }
        {
            TfrmUpgradeSoft upgrade(&main, &main);
            upgrade.SetCamera(dfCtp, "127.0.0.21", 80, "admin", "");
            Visit(visit, "dialog-upgrade", upgrade);
        }
        // Hidden before the block ends and the window is destroyed.
        main.hide();
    }
    // Runs only after the inner block, once nothing still uses files below root.
    QDir(root).removeRecursively();
}

} // namespace qm::tour
