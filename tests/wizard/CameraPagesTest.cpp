/*
 * Tests for the camera wizard's device list, the countdown dialog that waits for a restarted
 * camera, and the login dialog that checks a camera account per family. The fixture builds an
 * initialized, shown main window. Tests put cameras into its discovery object with MergeDevice or
 * RemoveDevice, then call UpdateList before reading the rows. Login checks go to a loopback HTTP
 * server and a CTP test server, and Check turns the dialog's asynchronous callback into a return
 * value. The countdown's ticks and camera lookups are called directly, so nothing waits for real
 * time.
 */
#include "protocols/HttpFetch.h"
#include "shell/ui/MainWindowFixture.h"
#include "support/CtpTestServer.h"
#include "support/HttpTestServer.h"
#include "wizard/AuthInput.h"
#include "wizard/Countdown.h"
#include "wizard/DevList.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace qmtest;
using qm::TDevInfo;

namespace {

// The dialog's account check, waited for.
int Check(qm::TfrmAuthInput& dlg, const QString& user, const QString& password) {
    // Turns the dialog's callback into a return value: result starts at 1, and the wait, which
    // pumps events, ends once the callback stores anything else or after 15 s; a timeout is
    // recorded as a failure, but the current value is still returned.
    int result = 1;
    dlg.CheckAccount(user, password, [&](int r) { result = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result != 1; }, 15000));
    return result;
}

// Builds a discovery record: sn goes into DdnsUser, which the device list shows in column 1, and
// the HTTP port is fixed at 81, so every row's column 4 reads "81".
TDevInfo Cam(int family, std::string mac, std::string ip, std::string sn = "SN") {
    TDevInfo d;
    d.Family = family;
    d.Mac = std::move(mac);
    d.IP = std::move(ip);
    d.DdnsUser = std::move(sn);
    d.HttpPort = 81;
    return d;
}

class CameraPages : public MainWindowFixture {
  protected:
    // Initialize is checked with EXPECT, so a failed start is reported but the window is still
    // returned and shown.
    qm::TfrmMain& Start() {
        qm::TfrmMain& w = NewWindow();
        EXPECT_TRUE(w.Initialize());
        w.show();
        return w;
    }
    // Pages are looked up by class name, and the cast relies on this name being registered for
    // TfrmEsy_DevList.
    qm::TfrmEsy_DevList& DevList(qm::TfrmMain& w) {
        w.ShowPage("TfrmEsy_DevList");
        return *static_cast<qm::TfrmEsy_DevList*>(w.Page("TfrmEsy_DevList"));
    }
    // Collects the text of column c for every top-level row, in row order, so a whole column can
    // be compared at once.
    static QStringList Column(QTreeWidget* list, int c) {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(c);
        return out;
    }
};

} // namespace

TEST_F(CameraPages, DeviceListMirrorsTheDiscoveryList) {
    qm::TfrmMain& w = Start();
    auto& page = DevList(w);
    auto& d = *w.Discovery();
    // With no cameras, the info panel and its label are visible; the panel hides once a row
    // exists.
    EXPECT_TRUE(page.plInfo->isVisibleTo(&page));
    EXPECT_TRUE(page.Label2->isVisibleTo(&page));

    // Merges a CTP camera and a vendor-library camera into discovery; the page reflects them only
    // after UpdateList.
    d.MergeDevice(Cam(qm::dfCtp, "00E1", "192.168.1.5", "ctp0001"));
    TDevInfo vendor = Cam(qm::dfVendorLib, "V1", "192.168.1.6");
    d.MergeDevice(vendor);
    page.UpdateList(true);
    ASSERT_EQ(page.ListView1->topLevelItemCount(), 1); // the vendor library's camera is never shown
    auto* row = page.ListView1->topLevelItem(0);
    EXPECT_EQ(row->text(0), "1");
    EXPECT_EQ(row->text(1), "ctp0001");
    // The columns are the row number, the DdnsUser, "E" for this CTP camera, the IP, the HTTP port
    // and the MAC.
    EXPECT_EQ(row->text(2), "E");
    EXPECT_EQ(row->text(3), "192.168.1.5");
    EXPECT_EQ(row->text(4), "81");
    EXPECT_EQ(row->text(5), "00E1");
    EXPECT_TRUE(row->isSelected()); // the first camera after an empty list is selected
    EXPECT_FALSE(page.plInfo->isVisibleTo(&page));

    // Rows are numbered in merge order: CTP 1, CGI 2, MoI 3.
    d.MergeDevice(Cam(qm::dfCgi, "AA:01", "192.168.1.7"));
    d.MergeDevice(Cam(qm::dfMoI, "00A9", "192.168.1.8"));
    page.UpdateList(true);
    EXPECT_EQ(Column(page.ListView1, 0), (QStringList{"1", "2", "3"}));
    // Selects the CGI camera, which is removed next.
    page.ListView1->setCurrentItem(page.ListView1->topLevelItem(1));

    // The selected camera leaves: no row is selected by the timer, so "Next" does nothing.
    d.RemoveDevice(d.FindByMac("AA:01"));
    // UpdateList drops the removed row, keeps the MoI camera's number 3, and selects nothing
    // because the selected row is gone.
    page.UpdateList(true);
    EXPECT_EQ(Column(page.ListView1, 0), (QStringList{"1", "3"})); // numbers are not given anew
    EXPECT_TRUE(page.ListView1->selectedItems().isEmpty());
    // With no selection, GoNext stays on the list; the page's object name lacks the leading T of
    // its class name.
    page.GoNext();
    EXPECT_EQ(w.VisiblePage()->objectName(), "frmEsy_DevList");

    // A moved camera updates its row in place.
    d.MergeDevice(Cam(qm::dfMoI, "00A9", "192.168.1.99"));
    // The record with MAC 00A9 is updated rather than added, so the list keeps two rows and only
    // the IP column changes.
    page.UpdateList(true);
    EXPECT_EQ(Column(page.ListView1, 3), (QStringList{"192.168.1.5", "192.168.1.99"}));
}

TEST_F(CameraPages, NextRecordsThePickedCameraWithItsFamilysAccount) {
    qm::TfrmMain& w = Start();
    auto& page = DevList(w);
    auto& d = *w.Discovery();
    // Merge order makes the CGI camera row 0 and the CTP camera row 1.
    d.MergeDevice(Cam(qm::dfCgi, "AA:01", "192.168.1.7"));
    d.MergeDevice(Cam(qm::dfCtp, "00E1", "192.168.1.5"));
    page.UpdateList(false);
    page.ListView1->setCurrentItem(page.ListView1->topLevelItem(1));
    page.GoNext();
    // GoNext copies the row's MAC, IP and number into the window, together with the CTP factory
    // account admin/tulve while no settings file exists; the wizard is not yet authorized, and the
    // IP page follows.
    EXPECT_EQ(w.SelMac, "00E1");
    EXPECT_EQ(w.SelIP, "192.168.1.5");
    EXPECT_EQ(w.CamUser, "admin");
    EXPECT_EQ(w.CamPwd, "tulve");
    EXPECT_EQ(w.CameraNumber, 2);
    EXPECT_FALSE(w.WizardAuthorized);
    EXPECT_EQ(w.VisiblePage()->objectName(), "frmEsy_SetIP");

    // The factory accounts are settings.
    WriteFile("user", "option.ini", "[Account]\r\nuser=root\r\nctppassword=s3cret\r\n");
    // The [Account] section just written replaces the factory user and the CTP password.
    w.ShowPage("TfrmEsy_DevList");
    // Row 0 is the CGI camera: it takes the configured user root, but ctppassword does not apply
    // to it.
    page.ListView1->setCurrentItem(page.ListView1->topLevelItem(0));
    page.GoNext();
    EXPECT_EQ(w.CamUser, "root");
    EXPECT_EQ(w.CamPwd, ""); // CGI cameras: no factory password
}

TEST_F(CameraPages, RefreshEmptiesTheListAtOnce) {
    qm::TfrmMain& w = Start();
    auto& page = DevList(w);
    w.Discovery()->MergeDevice(Cam(qm::dfCtp, "00E1", "192.168.1.5"));
    page.UpdateList(true);
    ASSERT_EQ(page.ListView1->topLevelItemCount(), 1);
    // Refresh empties both the rows and the discovery list at once, with no later UpdateList.
    page.Refresh();
    EXPECT_EQ(page.ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(w.Discovery()->Count(), 0u);
}

TEST_F(CameraPages, CountdownFindsTheCameraOnlyAfterItsRestartSettled) {
    qm::TfrmMain& w = Start();
    w.Discovery()->MergeDevice(Cam(qm::dfCgi, "AA:01", "192.168.1.7"));
    qm::TfrmCountdown dlg(&w);
    // Sets up a 40 s countdown waiting for AA:01 at its IP, with no hint text.
    dlg.Prepare(40, "AA:01", "192.168.1.7", "");
    for (int i = 0; i < 10; ++i)
        dlg.SecondTick();
    // After 10 ticks (30 s left), the camera is already in discovery but is not taken; after 31
    // ticks (9 s left), the same lookup finds it.
    dlg.LookForCamera();
    EXPECT_EQ(dlg.ResultCode(), qm::TfrmCountdown::crCancelled); // still waiting
    for (int i = 0; i < 21; ++i)
        dlg.SecondTick();
    dlg.LookForCamera();
    EXPECT_EQ(dlg.ResultCode(), qm::TfrmCountdown::crFound);

    // Another camera at the same address is not the one we wait for.
    qm::TfrmCountdown other(&w);
    // Same IP but a different MAC: LookForCamera matches on the MAC, so this wait never finds the
    // camera.
    other.Prepare(40, "BB:02", "192.168.1.7", "");
    for (int i = 0; i < 31; ++i)
        other.SecondTick();
    other.LookForCamera();
    EXPECT_EQ(other.ResultCode(), qm::TfrmCountdown::crCancelled);
    // Nine more ticks make 40, so the countdown reaches zero and ends as timed out.
    for (int i = 0; i < 9; ++i)
        other.SecondTick();
    EXPECT_EQ(other.ResultCode(), qm::TfrmCountdown::crTimedOut);
    EXPECT_EQ(other.SecondsLeft(), 0);
}

TEST_F(CameraPages, CountdownCancelAsksFirst) {
    qm::TfrmMain& w = Start();
    qm::TfrmCountdown dlg(&w);
    dlg.Prepare(60, "AA:01", "", "Hint");
    bool answer = false;
    int asked = 0;
    // The hook answers the confirmation question and counts how often it is asked.
    dlg.confirmCancel = [&] {
        ++asked;
        return answer;
    };
    dlg.show();
    // The confirmation is refused, so reject keeps the dialog open and the countdown running.
    dlg.reject();
    EXPECT_TRUE(dlg.isVisible());
    dlg.SecondTick();
    EXPECT_EQ(dlg.SecondsLeft(), 59); // the countdown went on
    answer = true;
    dlg.reject();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.ResultCode(), qm::TfrmCountdown::crCancelled);
    EXPECT_EQ(asked, 2);

    // The time runs out, or the camera is found, while the question is open: that stays the result.
    for (bool found : {false, true}) {
        SCOPED_TRACE(found);
        qm::TfrmCountdown open(&w);
        // With found=false, a 1 s countdown ticks to zero inside the question; with found=true,
        // the camera appears after the settling time inside it. Either outcome, reached while the
        // question is open, wins over the cancel the hook then agrees to.
        open.Prepare(found ? 60 : 1, "AA:01", "", "");
        open.confirmCancel = [&] {
            if (found) {
                for (int i = 0; i < 31; ++i)
                    open.SecondTick(); // past the restart's settling
                w.Discovery()->MergeDevice(Cam(qm::dfCgi, "AA:01", "192.168.1.7"));
                open.LookForCamera();
            } else {
                open.SecondTick();
            }
            return true;
        };
        open.show();
        open.reject();
        EXPECT_EQ(open.ResultCode(), found ? qm::TfrmCountdown::crFound : qm::TfrmCountdown::crTimedOut);
        EXPECT_FALSE(open.isVisible());
        // In the found case, this removes the camera merged inside the hook.
        w.Discovery()->RemoveDevice(w.Discovery()->FindByMac("AA:01"));
    }
}

TEST_F(CameraPages, LoginChecksTheAccountPerFamily) {
    qm::TfrmMain& w = Start();
    // Accepts admin/pw either as a query ending the target or as basic credentials and answers 401
    // otherwise; a success body carries a script ip variable.
    qm::test::HttpTestServer cgi([](const qm::test::SeenRequest& r) {
        qm::test::Reply reply;
        // The account comes in the query (CGI family) or as basic credentials (MO_I and binary).
        bool query = r.target.ends_with("?user=admin&pwd=pw");
        if (!query && r.Header("Authorization") != qm::http::BasicAuthValue("admin", "pw")) {
            reply.status = 401;
            return reply;
        }
        reply.body = "var ip='1.2.3.4';\r\n";
        return reply;
    });
    qm::test::CtpTestServer ctp;
    // A CTP camera whose account is admin/tulve.
    qm::test::ctpcanned::CtpCamera camera("admin", "tulve");
    ctp.Start(camera.Handler());

    // The CGI user " admin " with spaces is accepted. A CTP URL without a port is refused rather
    // than unreachable, port 1 gives no connection, and the vendor-library camera is refused even
    // with the right account.
    struct Case {
        int family;
        QString url, user, password;
        int expected;
    } cases[] = {
        {qm::dfCgi, QString::fromStdString(cgi.Url("")), " admin ", "pw", qm::TfrmAuthInput::caAccepted},
        {qm::dfCgi, QString::fromStdString(cgi.Url("")), "admin", "wrong", qm::TfrmAuthInput::caRefused},
        {qm::dfMoI, QString::fromStdString(cgi.Url("")), "admin", "pw", qm::TfrmAuthInput::caAccepted},
        {qm::dfBinary, QString::fromStdString(cgi.Url("")), "admin", "p&w", qm::TfrmAuthInput::caRefused},
        {qm::dfCtp, "http://127.0.0.1:" + QString::number(ctp.Port()), "admin", "tulve",
         qm::TfrmAuthInput::caAccepted},
        {qm::dfCtp, "http://127.0.0.1:" + QString::number(ctp.Port()), "admin", "nope",
         qm::TfrmAuthInput::caRefused},
        {qm::dfCtp, "http://127.0.0.1", "admin", "tulve", qm::TfrmAuthInput::caRefused}, // no port
        {qm::dfCtp, "http://127.0.0.1:1", "admin", "tulve", qm::TfrmAuthInput::caNoConnection},
        {qm::dfVendorLib, QString::fromStdString(cgi.Url("")), "admin", "pw", qm::TfrmAuthInput::caRefused},
    };
    for (const Case& c : cases) {
        qm::TfrmAuthInput dlg(&w);
        dlg.SetVerify(true);
        dlg.SetFamily(c.family);
        QString url = c.url;
        // Url("") may end in a slash, so the dialog gets the base URL without it.
        if (url.endsWith('/')) url.chop(1);
        dlg.SetCameraUrl(url);
        // A failing case reports its family and password.
        EXPECT_EQ(Check(dlg, c.user, c.password), c.expected) << c.family << " " << c.password.toStdString();
    }

    // Without SetVerify, the dialog checks nothing and accepts any account.
    qm::TfrmAuthInput plain(&w);
    plain.SetFamily(qm::dfVendorLib);
    EXPECT_EQ(Check(plain, "x", "y"), qm::TfrmAuthInput::caAccepted); // no verification: collects only
    plain.SetFamily(qm::dfCtp);
    EXPECT_EQ(plain.lblTip->text(), "Default username is \"admin\", password is \"tulve\".");
    // The password field allows more than 13 characters for CTP and exactly 13 for MoI; the limit
    // follows SetFamily.
    EXPECT_GT(plain.edPwd->maxLength(), 13);
    plain.SetFamily(qm::dfMoI);
    EXPECT_EQ(plain.edPwd->maxLength(), 13);
}

TEST_F(CameraPages, LoginTellsTheUserAndStays) {
    qm::TfrmMain& w = Start();
    qm::TfrmAuthInput dlg(&w);
    QString shown;
    // Captures the error text the dialog would show.
    dlg.showError = [&](const QString& t) { shown = t; };
    dlg.SetVerify(true);
    dlg.SetFamily(qm::dfCgi);
    dlg.SetCameraUrl("http://127.0.0.1:1");
    dlg.show();
    // Port 1 gives no connection; Confirm starts the check without blocking.
    dlg.Confirm();
    EXPECT_FALSE(dlg.btnOK->isEnabled()); // while the camera is asked
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 10000));
    EXPECT_TRUE(dlg.btnOK->isEnabled());
    EXPECT_EQ(shown, "The camera can not be accessed, maybe the account or password is incorrect.");
    // After the error, the dialog stays open with OK enabled again, so the user can try again.
    EXPECT_TRUE(dlg.isVisible());
}
