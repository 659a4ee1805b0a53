/*
 * Tests the advanced camera-list window and the free functions behind it: per-column comparison,
 * the on-screen MAC form and the tab-separated export text. Each window test builds the main
 * window through the fixture's Open. Open registers a page factory whose hooks read the fixture's
 * adapters and saveAs fields, so a test steers what the window sees by changing those fields.
 * Devices reach the window through its discovery manager (MergeDevice, AgeDevices, Tick). Settle
 * then delivers pending events before the model, labels and selection are checked.
 */
#include "advanced/DeviceListModel.h"
#include "discovery/DeviceListOps.h"
#include "shell/StrResource.h"
#include "shell/ui/MainWindowFixture.h"
#include "shell/ui/Translate.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace qmtest;
using qm::TDevInfo;
using qm::TfrmAdv_Main;

namespace {

// Sets only family, MAC, name and IP; every other field keeps TDevInfo's default.
TDevInfo Cam(int family, std::string mac, std::string name, std::string ip) {
    TDevInfo d;
    d.Family = family;
    d.Mac = std::move(mac);
    d.Name = std::move(name);
    d.IP = std::move(ip);
    return d;
}

// Reads one column in the model's current row order, so the result reflects sorting, not the order
// devices were merged.
std::vector<std::string> Column(TfrmAdv_Main& adv, int column) {
    std::vector<std::string> out;
    auto& m = adv.Model();
    for (int r = 0; r < m.rowCount(); ++r)
        out.push_back(m.data(m.index(r, column), Qt::DisplayRole).toString().toStdString());
    return out;
}

qm::TNET_CARD Card(unsigned index, std::string name, std::string ip) {
    qm::TNET_CARD c;
    c.Index = index;
    c.Description = std::move(name);
    c.IPAddress = std::move(ip);
    c.SubnetMask = "255.255.255.0";
    return c;
}

class AdvMainTest : public MainWindowFixture {
  protected:
    // The program's window with the advanced window shown (or, with showAdvanced false, the welcome
    // page as at start-up); the computer's adapters are those in `adapters`.
    TfrmAdv_Main& Open(std::vector<qm::TNET_CARD> cards = {}, bool showAdvanced = true) {
        // Stored as a member because the hook below reads it on every call, so later assignments
        // are seen by ReloadAdapters.
        adapters = std::move(cards);
        qm::TfrmMain& w = NewWindow();
        // With showAdvanced false the page is still returned by Page, but its controls are not
        // made until it is first shown.
        w.RegisterPage("TfrmAdv_Main", [this](qm::TfrmMain* m) {
            TfrmAdv_Main::Hooks hooks;
            hooks.adapters = [this](std::vector<qm::TNET_CARD>& out) {
                // Appends rather than replaces, so anything already in out stays; returning true
                // reports that the lookup worked.
                out.insert(out.end(), adapters.begin(), adapters.end());
                return true;
            };
            // An empty saveAs stands for a cancelled save dialog.
            hooks.saveFileName = [this](const QString&) { return saveAs; };
            return new TfrmAdv_Main(m, LoopbackDiscovery(), hooks);
        });
        EXPECT_TRUE(w.Initialize());
        w.show();
        if (showAdvanced) w.ShowPage("TfrmAdv_Main");
        return *static_cast<TfrmAdv_Main*>(w.Page("TfrmAdv_Main"));
    }
    // One pass of processEvents, which delivers queued updates from discovery to the model and
    // labels.
    void Settle() { QCoreApplication::processEvents(); }
    QString saveAs;
    std::vector<qm::TNET_CARD> adapters;
};

} // namespace

TEST(DeviceListOps, CompareByColumn) {
    auto a = Cam(qm::dfCtp, "1", "alpha", "192.168.1.9");
    auto b = Cam(qm::dfCgi, "2", "Beta", "192.168.1.10");
    auto c = Cam(qm::dfCgi, "3", "beta", "10.0.0");
    EXPECT_LT(qm::CompareDevices(a, b, qm::dcIp), 0); // 9 before 10
    EXPECT_LT(qm::CompareDevices(a, b, qm::dcName), 0);
    EXPECT_EQ(qm::CompareDevices(b, c, qm::dcName), 0);   // ASCII case does not count
    EXPECT_LT(qm::CompareDevices(a, b, qm::dcSeries), 0); // "E" before "T"
    EXPECT_LT(qm::CompareDevices(c, a, qm::dcIp), 0);     // three parts: compared as text
}

TEST(DeviceListOps, ScreenMacIsOneForm) {
    const struct {
        const char* reported;
        const char* shown;
    } cases[] = {
        {"001a2b3c4d5e", "00:1A:2B:3C:4D:5E"},
        {"00-1A-2B-3C-4D-5E", "00:1A:2B:3C:4D:5E"},
        {" 0:1a:2b: c:4d:5e", "00:1A:2B:0C:4D:5E"},
        {"0:1a:2b:c:4d:5e", "00:1A:2B:0C:4D:5E"},
        {"00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E"}, // already so
        {"C1", "C1"},                               // not a MAC: as it is
        {"00 11-22", "00011-22"},
        {"00:1A:2B:3C:4D", "00:1A:2B:3C:4D"},
        {"00:1A:2B:3C:4D:ZZ", "00:1A:2B:3C:4D:ZZ"},
        {"001a2b3c4d5", "001a2b3c4d5"},
        {"", ""},
    };
    // These are exact outputs, not a rule: hex MACs in any of the forms become upper-case colon
    // pairs with one-digit parts padded, while other input comes back as listed, which for "00
    // 11-22" is not the input.
    for (const auto& c : cases)
        EXPECT_EQ(qm::ScreenMac(c.reported), c.shown) << '"' << c.reported << '"';
}

TEST(DeviceListOps, ExportLinesStayATable) {
    auto a = Cam(qm::dfBinary, "00a1b2c3d4e5", "Camera1", "192.168.1.20");
    auto b = Cam(qm::dfCgi, "AA:BB:CC:DD:EE:0F", "Evil\tname\r\nrow", "192.168.1.21");
    auto c = Cam(qm::dfMoI, "00-A1 B2", "x", "1.2.3.4");
    // Each device stays on one CRLF line: tab, CR and LF in the name become spaces. Rows are
    // numbered from 1 and carry a family letter. The MAC is upper-cased with dashes dropped, but
    // colons are kept.
    EXPECT_EQ(qm::ExportText({&a, &b, &c}), "1\tH\tCamera1\t192.168.1.20\t00A1B2C3D4E5\r\n"
                                            "2\tT\tEvil name  row\t192.168.1.21\tAA:BB:CC:DD:EE:0F\r\n"
                                            "3\tF\tx\t1.2.3.4\t00A10B2\r\n");
}

TEST_F(AdvMainTest, AdaptersFillTheComputerFields) {
    qm::TNET_CARD eth, wifi;
    eth.Description = "eth0 (e1000e)";
    eth.DefaultGateway = "192.168.77.1";
    eth.IPAddress = "192.168.77.2";
    eth.SubnetMask = "255.255.255.0";
    wifi.Description = "wlan0";
    wifi.DefaultGateway = "10.1.1.1";
    wifi.IPAddress = "10.1.1.7";
    wifi.SubnetMask = "255.255.0.0";
    // The first adapter is selected by default and fills the three computer fields.
    TfrmAdv_Main& adv = Open({eth, wifi});
    EXPECT_EQ(adv.cmbCards->count(), 2);
    EXPECT_EQ(adv.edCurIP->text(), "192.168.77.2");
    EXPECT_EQ(adv.edCurSubmask->text(), "255.255.255.0");
    EXPECT_EQ(adv.edCurGate->text(), "192.168.77.1");
    // Changing the combo updates the fields at once, with no event pass needed.
    adv.cmbCards->setCurrentIndex(1);
    EXPECT_EQ(adv.edCurIP->text(), "10.1.1.7");
    EXPECT_EQ(adv.edCurGate->text(), "10.1.1.1");
}

// The advanced window's controls are made when it first shows; discovery, the computer's network, the
// adapter choice and the list's order do not wait for them. Shown later, it lists what was found
// meanwhile with the adapter chosen meanwhile, in the language chosen meanwhile.
TEST_F(AdvMainTest, ShownLateItShowsWhatHappenedMeanwhile) {
    const qm::TNET_CARD eth = Card(2, "eth0", "192.168.77.2"), wifi = Card(3, "wlan0", "10.1.1.7");
    TfrmAdv_Main& adv = Open({eth, wifi}, false);
    qm::TfrmMain& w = *adv.Main();
    // The controls do not exist yet, but discovery is already running and ComputerIP is already
    // set.
    EXPECT_EQ(adv.ListView, nullptr);
    ASSERT_EQ(w.Discovery(), &adv.Discovery());
    EXPECT_EQ(adv.Discovery().GetState(), qm::TDiscoveryManager::State::Running);
    EXPECT_EQ(w.ComputerIP, "192.168.77.2");

    // Only the order changes, so the selection follows the eth0 adapter to its new index.
    adapters = {wifi, eth}; // the selected adapter stays selected where it is now
    adv.ReloadAdapters();
    EXPECT_EQ(w.ComputerIP, "192.168.77.2");
    adapters = {wifi}; // gone: the first one
    adv.ReloadAdapters();
    EXPECT_EQ(w.ComputerIP, "10.1.1.7");
    // eth0 returns first in the list, yet the selection stays on wlan0 rather than going back to
    // index 0.
    adapters = {eth, wifi};
    adv.ReloadAdapters();
    EXPECT_EQ(w.ComputerIP, "10.1.1.7");

    auto& d = adv.Discovery();
    d.MergeDevice(Cam(qm::dfCtp, "A", "zulu", "192.168.1.10"));
    d.MergeDevice(Cam(qm::dfCgi, "B", "Alpha", "192.168.1.9"));
    Settle();
    ASSERT_EQ(d.Count(), 2u);
    EXPECT_EQ(d.At(0).Mac, "B"); // the wizard sees the list in the advanced window's order

    // The language is changed while the controls still do not exist; the first show must build
    // them in Polish.
    w.Strings().SetLanguage("pl");
    w.RetranslateAll();
    w.ShowPage("TfrmAdv_Main");
    EXPECT_EQ(adv.TeGroupBox2->title(), "Lista kamer");
    EXPECT_EQ(Column(adv, 2), (std::vector<std::string>{"192.168.1.9", "192.168.1.10"}));
    EXPECT_EQ(adv.lblDevNum->text(), qm::Tr("IDS_DEVCOUNT") + "2");
    // The empty-list notice is hidden because two devices were found before the window was shown.
    EXPECT_FALSE(adv.plInfo->isVisibleTo(&adv));
    ASSERT_NE(adv.SelectedDevice(), nullptr);
    EXPECT_EQ(adv.SelectedDevice()->Mac, "B");
    EXPECT_EQ(adv.cmbCards->currentText(), "wlan0");
    EXPECT_EQ(adv.cmbCards->toolTip(), "wlan0");
    EXPECT_EQ(adv.edCurIP->text(), "10.1.1.7");
}

TEST_F(AdvMainTest, NoAdapterLeavesTheFieldsEmpty) {
    TfrmAdv_Main& adv = Open();
    EXPECT_EQ(adv.cmbCards->count(), 0);
    EXPECT_TRUE(adv.edCurIP->text().isEmpty());
}

TEST_F(AdvMainTest, ListSortsCountsAndShowsTheEmptyNotice) {
    TfrmAdv_Main& adv = Open();
    Settle();
    // With no devices, the empty notice shows and export is disabled.
    EXPECT_TRUE(adv.plInfo->isVisibleTo(&adv));
    EXPECT_FALSE(adv.spbExport->isEnabled());

    auto& d = adv.Discovery();
    d.MergeDevice(Cam(qm::dfCtp, "A", "zulu", "192.168.1.10"));
    d.MergeDevice(Cam(qm::dfCgi, "B", "Alpha", "192.168.1.9"));
    d.MergeDevice(Cam(qm::dfMoI, "C", "mike", "192.168.1.100"));
    Settle();
    EXPECT_EQ(Column(adv, 2), (std::vector<std::string>{"192.168.1.9", "192.168.1.10", "192.168.1.100"}));
    EXPECT_EQ(adv.lblDevNum->text(), "Count: 3");
    EXPECT_FALSE(adv.plInfo->isVisibleTo(&adv));
    EXPECT_TRUE(adv.spbExport->isEnabled());
    ASSERT_NE(adv.SelectedDevice(), nullptr);
    EXPECT_EQ(adv.SelectedDevice()->Mac, "B"); // the first row is selected

    // The first call on a new column sorts ascending; the second call on the same column reverses
    // it.
    adv.SortByColumn(1);
    adv.SortByColumn(1); // same column again: descending
    EXPECT_EQ(Column(adv, 1), (std::vector<std::string>{"zulu", "mike", "Alpha"}));
    // Switching to another column resets the order to ascending.
    adv.SortByColumn(2);
    EXPECT_TRUE(adv.SortAscending());
    EXPECT_EQ(Column(adv, 1), (std::vector<std::string>{"Alpha", "zulu", "mike"}));
    EXPECT_EQ(adv.SelectedDevice()->Mac, "B"); // the selection follows its camera

    // A camera that moves keeps its selection and is sorted in again.
    d.MergeDevice(Cam(qm::dfCgi, "B", "Alpha", "192.168.1.200"));
    // B's new address .200 sorts after .10 (zulu) and .100 (mike), so Alpha moves to the bottom.
    Settle();
    EXPECT_EQ(Column(adv, 1), (std::vector<std::string>{"zulu", "mike", "Alpha"}));
    EXPECT_EQ(adv.SelectedDevice()->Mac, "B");

    // Ten ageing passes with no fresh merges remove every device in this test.
    for (int i = 0; i < 10; ++i)
        d.AgeDevices();
    Settle();
    EXPECT_EQ(adv.Model().rowCount(), 0);
    EXPECT_EQ(adv.lblDevNum->text(), "Count: 0");
    EXPECT_TRUE(adv.plInfo->isVisibleTo(&adv));
}

TEST_F(AdvMainTest, TabLeavesTheListAndArrowsMoveTheSelection) {
    TfrmAdv_Main& adv = Open();
    auto& d = adv.Discovery();
    d.MergeDevice(Cam(qm::dfCtp, "A", "one", "192.168.1.10"));
    d.MergeDevice(Cam(qm::dfCgi, "B", "two", "192.168.1.11"));
    Settle();
    ASSERT_EQ(adv.SelectedDevice()->Mac, "A");
    adv.ListView->setFocus();
    QTest::keyClick(adv.ListView, Qt::Key_Down);
    EXPECT_EQ(adv.SelectedDevice()->Mac, "B");
    // Tab moves focus out of the table instead of between cells, and the selection is kept.
    QTest::keyClick(adv.ListView, Qt::Key_Tab);
    EXPECT_NE(adv.window()->focusWidget(), adv.ListView);
    EXPECT_EQ(adv.SelectedDevice()->Mac, "B");
}

TEST_F(AdvMainTest, UnchangedRowsAreNotRebuilt) {
    TfrmAdv_Main& adv = Open();
    auto& d = adv.Discovery();
    for (int i = 0; i < 1000; ++i)
        d.MergeDevice(Cam(qm::dfCtp, "M" + std::to_string(i), "cam",
                          "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)));
    Settle();
    // The spies are attached after the first Settle, so only the rename's signals are counted.
    QSignalSpy resets(&adv.Model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(&adv.Model(), &QAbstractItemModel::dataChanged);
    auto renamed = *d.FindByMac("M500");
    renamed.Name = "porch";
    d.MergeDevice(renamed);
    // The rename must reach the view as one dataChanged for that row, with no model reset.
    d.Tick();
    Settle();
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].toModelIndex().row(), 500);
}

TEST_F(AdvMainTest, ExportWritesTheTableOrTellsWhyNot) {
    TfrmAdv_Main& adv = Open();
    adv.Discovery().MergeDevice(Cam(qm::dfBinary, "00a1b2c3d4e5", "Camera1", "192.168.1.20"));
    adv.Discovery().MergeDevice(Cam(qm::dfCtp, "00-0e-53", "Camera2", "192.168.1.3"));
    Settle();
    // root comes from the fixture.
    saveAs = QString::fromStdString((root / "export").string()); // no extension: ".txt" is added
    ASSERT_TRUE(adv.Export());
    std::ifstream in(root / "export.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Sorted by IP, .3 comes before .20, so Camera2 is row 1; "00-0e-53" is exported as "000E53".
    EXPECT_EQ(text, "1\tE\tCamera2\t192.168.1.3\t000E53\r\n2\tH\tCamera1\t192.168.1.20\t00A1B2C3D4E5\r\n");

    saveAs.clear(); // cancelled: nothing happens
    // Cancelling still returns true, and no file is written.
    EXPECT_TRUE(adv.Export());
}
