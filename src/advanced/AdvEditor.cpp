/*
 * The panel of the advanced window that shows the selected camera's settings on two tabs, notes
 * whether the user changed them, and sends new settings to the camera. RefreshEditor fills the
 * controls while filling_ is set, so the change signals it causes do not enable Apply.
 * FollowSelection calls it only when the selected MAC or the shown fields differ from the copy
 * kept in shown_. Apply gathers the fields, asks for an account and sends them asynchronously;
 * after success AwaitCamera, CameraListChanged and AwaitEnded wait for the camera to reappear at
 * its new address. Message boxes, the account dialog, the browser, the DDNS service, port mapping
 * and upgrade are reached through function members the constructor sets.
 */
#include "advanced/AdvEditor.h"

#include "advanced/AdvMain.h"
#include "advanced/ApplySettings.h"
#include "advanced/EditorDialogs.h"
#include "advanced/IPEdit.h"
#include "discovery/DeviceListOps.h"
#include "discovery/DiscoveryManager.h"
#include "families/Family.h"
#include "protocols/HttpFetch.h"
#include "protocols/ToolsNet.h"
#include "shell/ui/Async.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Report.h"
#include "shell/ui/Translate.h"
#include "wizard/Account.h"
#include "wizard/AuthInput.h"
#include "wizard/OneKeySet.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QUrl>

namespace qm {

namespace {

// The label is created with parent as its Qt parent, so the parent widget owns and deletes it;
// Field, Button and PortField below follow the same pattern.
QLabel* Label(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    return l;
}

QLineEdit* Field(QWidget* parent, const char* name, QRect geometry, bool readOnly) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(geometry);
    e->setReadOnly(readOnly);
    return e;
}

// A "blue" button is drawn flat in link colour; every other button keeps the normal style.
QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect geometry, bool blue) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    if (blue) {
        b->setFlat(true);
        b->setStyleSheet("color: #0645ad;");
    }
    return b;
}

QSpinBox* PortField(QWidget* parent, const char* name, QRect geometry) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setGeometry(geometry);
    s->setRange(0, 65535); // five digits at most, and only what a port can be
    return s;
}

// Compares only the fields the editor shows, plus Family and Version. A change to other fields,
// such as the DDNS account, does not make FollowSelection refill; RefreshOuterUrl updates those
// separately.
bool SameSettings(const TDevInfo& a, const TDevInfo& b) {
    return a.Family == b.Family && a.Name == b.Name && a.IP == b.IP && a.Netmask == b.Netmask &&
           a.Gateway == b.Gateway && a.HttpPort == b.HttpPort && a.DataPort == b.DataPort &&
           a.IpMode == b.IpMode && a.Dns1 == b.Dns1 && a.Dns2 == b.Dns2 && a.Version == b.Version;
}

// Whether the text is the computer's address or its gateway's.
bool IsComputerOrGateway(const QString& ip, const QString& pc, const QString& gateway) {
    return (!pc.isEmpty() && ip == pc.trimmed()) || (!gateway.isEmpty() && ip == gateway.trimmed());
}

} // namespace

// Parented to the advanced window's group box, so the editor lives inside it. The account callback
// returns false on cancel; on acceptance it writes the trimmed texts back into user and password.
TAdvEditor::TAdvEditor(TfrmAdv_Main* adv) : QWidget(adv->TeGroupBox3), adv_(adv) {
    BuildControls();
    apply_ = new TAsyncWait(this);
    messageBox = [this](const QString& text, const QString& caption, int style) {
        return MessageBoxText(text, caption, style, Window());
    };
    askAccount = [this](int family, QString& user, QString& password) {
        TfrmAuthInput dlg(adv_->Main());
        dlg.SetVerify(false); // the camera itself answers the command with this account
        dlg.SetFamily(family);
        dlg.edUser->setText(user);
        dlg.edPwd->setText(password);
        if (dlg.exec() != QDialog::Accepted) return false;
        user = dlg.edUser->text().trimmed();
        password = dlg.edPwd->text().trimmed();
        return true;
    };
    openUrl = [this](const QString& url) { OpenInBrowser(url, this); };
    ddnsService = [](const std::string& host) { return ddns::TDdnsService(host); };
    runPortMapping = [this](const QString& routerIp, const std::vector<TWantedPort>& ports) {
        OpenPortMappingDialog(*adv_->Main(), Window(), routerIp, ports);
    };
    runUpgrade = [this](const TUpgradeRequest& request) {
        return OpenUpgradeDialog(*adv_->Main(), Window(), request);
    };
}

// The advanced window, used as the parent of message boxes and dialogs and as the owner of the
// wait cursor.
QWidget* TAdvEditor::Window() const {
    return adv_;
}

// Positions are fixed pixels inside the group box's content rectangle. The tab widget leaves 4
// pixels at the sides and bottom; for example, a 320×310 content area gives a 312×306 tab widget
// at x 4.
void TAdvEditor::BuildControls() {
    setGeometry(adv_->TeGroupBox3->contentsRect());
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    PageControl->setGeometry(4, 0, width() - 8, height() - 4);

    tabBase = new QWidget;
    tabBase->setObjectName("tabBase");
    PageControl->addTab(tabBase, "General");
    const int lx = 6, lw = 98, fx = 106, fw = 196; // labels take the longest translation
    Label3 = Label(tabBase, "Label3", "Name:", {lx, 6, lw, 22});
    edName = Field(tabBase, "edName", {fx, 6, fw, 22}, false);
    edName->setMaxLength(15);
    Label8 = Label(tabBase, "Label8", "HTTP Port:", {lx, 32, lw, 22});
    edPort = PortField(tabBase, "edPort", {fx, 32, 80, 22});
    lblDataPort = Label(tabBase, "lblDataPort", "Data Port:", {lx, 58, lw, 22});
    edDataPort = PortField(tabBase, "edDataPort", {fx, 58, 80, 22});
    Label4 = Label(tabBase, "Label4", "Network:", {lx, 84, lw, 22});
    cmbIPAss = new QComboBox(tabBase);
    cmbIPAss->setObjectName("cmbIPAss");
    cmbIPAss->setGeometry(fx, 84, fw, 24);
    cmbIPAssBak = new QComboBox(tabBase);
    cmbIPAssBak->setObjectName("cmbIPAssBak");
    cmbIPAssBak->setGeometry(cmbIPAss->geometry()); // holds the items; never shown
    cmbIPAssBak->hide();
    // The item data 0, 1 and 2 are the IpMode codes. ModeChanged and CollectValues read the data,
    // not the index, so removing the PPPoE item in RefreshEditor does not shift the meaning of the
    // others.
    cmbIPAssBak->addItem("ADSL Virtual Dial(PPPoE)", 0);
    cmbIPAssBak->addItem("Dynamic IP Address(DHCP)", 1);
    cmbIPAssBak->addItem("Static IP Address", 2);
    lblIP = Label(tabBase, "lblIP", "IP Address :", {lx, 112, lw, 22});
    edIP = new TIPEdit(tabBase);
    edIP->setObjectName("edIP");
    edIP->setGeometry(fx, 112, 150, 22);
    lblSubmask = Label(tabBase, "lblSubmask", "Sub Mask:", {lx, 138, lw, 22});
    edSubMask = new TIPEdit(tabBase);
    edSubMask->setObjectName("edSubMask");
    edSubMask->setGeometry(fx, 138, 150, 22);
    lblGateway = Label(tabBase, "lblGateway", "Gateway:", {lx, 164, lw, 22});
    edGateway = new TIPEdit(tabBase);
    edGateway->setObjectName("edGateway");
    edGateway->setGeometry(fx, 164, 150, 22);
    Label5 = Label(tabBase, "Label5", "Inner URL:", {lx, 192, lw, 22});
    edUrl = Field(tabBase, "edUrl", {fx, 192, 134, 22}, true);
    spbOpen = Button(tabBase, "spbOpen", "Open", {fx + 136, 191, 60, 24}, false);
    Label6 = Label(tabBase, "Label6", "Outer URL:", {lx, 220, lw, 22});
    edOuterUrl = Field(tabBase, "edOuterUrl", {fx, 220, 134, 22}, true);
    spbCheckOuterUrl = Button(tabBase, "spbCheckOuterUrl", "Check", {fx + 130, 246, 66, 24}, false);
    spbOpenOuterUrl = Button(tabBase, "spbOpenOuterUrl", "Open", {fx + 136, 219, 60, 24}, false);
    btnFill = Button(tabBase, "btnFill", "One &Key Set", {lx, 274, 100, 26}, true);
    BtnPortMap = Button(tabBase, "BtnPortMap", "&Set port mapping", {lx + 102, 274, 124, 26}, true);
    btnApply = Button(tabBase, "btnApply", "&Apply", {lx + 228, 274, 66, 26}, true);
    // Apply starts disabled; only UserChanged enables it, and only outside a refill.
    btnApply->setEnabled(false);

    tabOther = new QWidget;
    tabOther->setObjectName("tabOther");
    PageControl->addTab(tabOther, "Other");
    Label11 = Label(tabOther, "Label11", "Version:", {lx, 8, lw, 22});
    edVersion = Field(tabOther, "edVersion", {fx, 8, fw, 22}, true);
    lblPreMac = Label(tabOther, "lblPreMac", "MAC Value:", {lx, 34, lw, 22});
    lblMac = Field(tabOther, "lblMac", {fx, 34, fw, 22}, true);
    Label2 = Label(tabOther, "Label2", "DDNS Password:", {lx, 60, 112, 22});
    edDDnsPwd = Field(tabOther, "edDDnsPwd", {lx + 114, 60, 112, 22}, true);
    // The DDNS password opens the camera's DDNS account: it shows only when the user asks.
    edDDnsPwd->setEchoMode(QLineEdit::Password);
    chkShowDdnsPwd = new QCheckBox("Show", tabOther);
    chkShowDdnsPwd->setObjectName("chkShowDdnsPwd");
    chkShowDdnsPwd->setGeometry(lx + 230, 60, 66, 22);
    connect(chkShowDdnsPwd, &QCheckBox::toggled, this,
            [this](bool on) { edDDnsPwd->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    btnUpgrade = Button(tabOther, "btnUpgrade", "Upgrade Firmware", {fx, 96, 150, 28}, false);

    // Connected after all items exist. ModeChanged ends in UserChanged, so a mode choice enables
    // Apply like any other edit.
    connect(cmbIPAss, &QComboBox::currentIndexChanged, this, [this] { ModeChanged(); });
    for (TIPEdit* e : {edIP, edSubMask, edGateway})
        connect(e, &TIPEdit::changed, this, [this] { UserChanged(); });
    for (QSpinBox* s : {edPort, edDataPort}) {
        connect(s, &QSpinBox::valueChanged, this, [this] { UserChanged(); });
        connect(s, &QSpinBox::textChanged, this, [this] { UserChanged(); }); // also a port cleared by a key
    }
    connect(spbOpen, &QPushButton::clicked, this, [this] { OpenLanUrl(); });
    connect(spbOpenOuterUrl, &QPushButton::clicked, this, [this] { OpenOuterUrl(); });
    connect(spbCheckOuterUrl, &QPushButton::clicked, this, [this] { CheckOuterUrl(); });
    connect(btnFill, &QPushButton::clicked, this, [this] { OneKeySet(); });
    connect(BtnPortMap, &QPushButton::clicked, this, [this] { SetPortMapping(); });
    connect(btnApply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(btnUpgrade, &QPushButton::clicked, this, [this] { Upgrade(); });
}

// The pointer comes from the advanced window's selection and is looked up afresh on each use,
// because the camera list can change between calls.
const TDevInfo* TAdvEditor::Camera() const {
    return adv_->SelectedDevice();
}

void TAdvEditor::ShowAddressStarts() {
    // An address longer than its field shows its scheme and host; the whole of it is the tooltip.
    for (QLineEdit* e : {edUrl, edOuterUrl}) {
        e->setCursorPosition(0);
        e->setToolTip(e->text());
    }
}

// Without a messageBox, every message counts as idOk. A yes/no question then never returns idYes,
// so OneKeySet stops at its confirmation.
int TAdvEditor::Message(const char* textKey, const char* captionKey, int style) {
    return messageBox ? messageBox(Tr(textKey), Tr(captionKey), style) : idOk;
}

// filling_ stays set until every return path, so setValue and setText calls below never enable
// Apply. Enabling walks only the direct children of both tabs, which also re-enables BtnPortMap
// after Hidden.
void TAdvEditor::RefreshEditor() {
    filling_ = true;
    const TDevInfo* cam = Camera();
    const bool selected = cam != nullptr;
    for (QWidget* tab : {tabBase, tabOther})
        for (QWidget* w : tab->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            w->setEnabled(selected);
    btnFill->setEnabled(selected && !adv_->edCurIP->text().isEmpty());
    btnApply->setEnabled(false);
    edName->setReadOnly(false);
    chkShowDdnsPwd->setChecked(false);
    if (!selected) {
        for (QLineEdit* e : {edName, edUrl, edOuterUrl, lblMac, edDDnsPwd, edVersion})
            e->clear();
        for (TIPEdit* e : {edIP, edSubMask, edGateway})
            e->SetText({});
        shownMac_.clear();
        shown_ = {};
        filling_ = false;
        return;
    }
    // shownMac_ and shown_ are the reference that FollowSelection and RefreshOuterUrl compare
    // against.
    shownMac_ = QString::fromStdString(cam->Mac);
    shown_ = *cam;
    const family::TCameraFamily& fam = family::FamilyOf(*cam);
    const family::TEditorFields fields = fam.EditorFields();

    // The list is rebuilt from the hidden copy each time, so an item removed for one camera's
    // family returns for the next camera.
    cmbIPAss->clear();
    for (int i = 0; i < cmbIPAssBak->count(); ++i)
        cmbIPAss->addItem(cmbIPAssBak->itemText(i), cmbIPAssBak->itemData(i));
    // A camera in a mode its family does not offer (dial-up) shows none: the user must choose one.
    if (!fields.pppoe) cmbIPAss->removeItem(cmbIPAss->findData(0));

    edName->setReadOnly(!fields.nameEditable);
    edName->setBackgroundRole(fields.nameEditable ? QPalette::Base : QPalette::Button);
    btnUpgrade->setVisible(fam.UpgradeRoute() != family::TUpgradeRoute::None);
    upgradeFamily_ = fam.Code();

    edName->setText(QString::fromStdString(cam->Name));
    edPort->setValue(cam->HttpPort);
    edDataPort->setValue(cam->DataPort);
    // findData gives -1 for a mode the list lacks. For example, IpMode 0 on a family without PPPoE
    // leaves nothing selected, and Apply then asks for a mode.
    cmbIPAss->setCurrentIndex(cmbIPAss->findData(cam->IpMode));
    // Called directly because setCurrentIndex emits nothing when the index is unchanged. After the
    // rebuild the first item is already current, so a camera in that first mode would get no
    // signal.
    ModeChanged();
    edIP->SetText(QString::fromStdString(cam->IP));
    edSubMask->SetText(QString::fromStdString(cam->Netmask));
    edGateway->SetText(QString::fromStdString(cam->Gateway));
    lblMac->setText(QString::fromStdString(ScreenMac(cam->Mac)));
    Label2->setVisible(fields.ddnsPassword);
    edDDnsPwd->setVisible(fields.ddnsPassword);
    chkShowDdnsPwd->setVisible(fields.ddnsPassword);
    edDDnsPwd->setText(QString::fromStdString(cam->DdnsPassword));
    edVersion->setText(QString::fromStdString(cam->Version));
    edUrl->setText(TfrmMain::CameraLanUrl(*cam));
    edOuterUrl->setText(EditorOuterUrl(*cam));
    ShowAddressStarts();
    lblDataPort->setVisible(fields.dataPort);
    edDataPort->setVisible(fields.dataPort);
    cmbIPAss->setVisible(fields.ipMode);
    Label4->setVisible(fields.ipMode);
    // Runs after the outer address is set, since the buttons depend on that text.
    SetOuterButtons();
    filling_ = false;
}

// Refills when another camera, or none, is selected (the MAC differs) or when the shown camera's
// settings changed. With no camera selected and none shown, both MACs are empty and nothing
// happens.
void TAdvEditor::FollowSelection() {
    const TDevInfo* cam = Camera();
    const QString mac = cam ? QString::fromStdString(cam->Mac) : QString();
    if (mac != shownMac_ || (cam && !SameSettings(*cam, shown_))) RefreshEditor();
}

void TAdvEditor::RefreshOuterUrl(const TDevInfo& record) {
    // Only the camera being shown: another camera may carry the same name.
    if (shownMac_.isEmpty() || QString::fromStdString(record.Mac) != shownMac_) return;
    // A record without a DDNS server or user leaves the shown address and password as they are.
    if (record.DdnsServer.empty() || record.DdnsUser.empty()) return;
    shown_.DdnsUser = record.DdnsUser;
    shown_.DdnsPassword = record.DdnsPassword;
    shown_.DdnsServer = record.DdnsServer;
    edOuterUrl->setText(ChangedOuterUrl(record));
    ShowAddressStarts();
    edDDnsPwd->setText(QString::fromStdString(record.DdnsPassword));
    SetOuterButtons();
}

void TAdvEditor::ComputerChanged() {
    btnFill->setEnabled(CameraSelected() && !adv_->edCurIP->text().isEmpty());
}

// Disables both buttons; RefreshEditor enables them again on the next fill.
void TAdvEditor::Hidden() {
    btnFill->setEnabled(false);
    BtnPortMap->setEnabled(false);
}

// The outer-address label dims with the buttons. Both buttons need an address text and a shown
// camera.
void TAdvEditor::SetOuterButtons() {
    const bool any = !edOuterUrl->text().isEmpty() && !shownMac_.isEmpty();
    spbOpenOuterUrl->setEnabled(any);
    Label6->setEnabled(any);
    spbCheckOuterUrl->setEnabled(any);
}

// DHCP (1) and static (2) show the address fields, but only static lets the user edit them; PPPoE
// (0) hides them. With no item selected, visibility and read-only state stay as they were.
void TAdvEditor::ModeChanged() {
    if (cmbIPAss->currentIndex() >= 0) {
        const int mode = cmbIPAss->currentData().toInt();
        const bool addresses = mode == 1 || mode == 2;
        for (QWidget* w :
             std::initializer_list<QWidget*>{lblIP, edIP, lblSubmask, edSubMask, lblGateway, edGateway})
            w->setVisible(addresses);
        for (TIPEdit* e : {edIP, edSubMask, edGateway})
            e->SetReadOnly(mode != 2);
    }
    UserChanged();
}

void TAdvEditor::UserChanged() {
    if (!filling_) btnApply->setEnabled(true);
}

// Starts from the stored record, so fields the editor lacks (MAC, family, DDNS account) pass
// through unchanged. The two DNS servers are always replaced by the fixed pair. The spin boxes'
// 0–65535 range fits the uint16 fields.
TDevInfo TAdvEditor::CollectValues(const TDevInfo& found) const {
    TDevInfo next = found;
    next.Name = edName->text().trimmed().toStdString();
    next.HttpPort = static_cast<std::uint16_t>(edPort->value());
    next.DataPort = static_cast<std::uint16_t>(edDataPort->value());
    // Without a visible mode list (MO_I) the camera keeps its own mode.
    if (cmbIPAss->currentIndex() >= 0)
        next.IpMode = static_cast<std::uint8_t>(cmbIPAss->currentData().toInt());
    next.IP = edIP->Text().toStdString();
    next.Netmask = edSubMask->Text().toStdString();
    next.Gateway = edGateway->Text().toStdString();
    next.Dns1 = "8.8.8.8";
    next.Dns2 = "208.67.222.222";
    return next;
}

// Returns true once the send has started, not when the camera has answered. The checks run before
// any account is asked for.
bool TAdvEditor::Apply() {
    const TDevInfo* cam = Camera();
    if (!cam) return false;
    // The value Number(3) returns must lie in 1–254. Otherwise Apply returns false and shows no
    // message, so 0 and 255 there are refused silently.
    const int last = edIP->Number(3);
    if (last < 1 || last > 254) return false;
    // The text is checked rather than value(), because a spin box cleared by the user still holds
    // its last number.
    if (edPort->cleanText().trimmed().isEmpty()) {
        Message("IDS_INPUTPORT", "IDS_WARNING", mbIconWarning);
        edPort->setFocus();
        return false;
    }
    // A camera whose mode is not offered for its family (dial-up on a CGI camera) must be given one:
    // the command has no value for "none".
    if (cmbIPAss->currentIndex() < 0 && family::FamilyOf(*cam).EditorFields().ipMode) {
        Message("IDS_SELECTNETMODE", "IDS_WARNING", mbIconWarning);
        cmbIPAss->setFocus();
        return false;
    }
    const TDevInfo found = *cam; // the list may change while the account is asked for
    TDevInfo next = CollectValues(found);
    // Only static mode is checked; the address may not be the computer's or its gateway's as shown
    // in the advanced window.
    if (next.IpMode == 2 && IsComputerOrGateway(QString::fromStdString(next.IP), adv_->edCurIP->text(),
                                                adv_->edCurGate->text())) {
        Message("IDS_IPCONFLICT", "IDS_WARNING", mbIconWarning);
        edIP->Part(3)->setFocus();
        return false;
    }

    const family::TCameraFamily& fam = family::FamilyOf(found);
    if (fam.Code() == dfNone) return false; // no command for a record of no family
    // The family's default account only pre-fills the dialog; the user's answer is what gets sent.
    const TCameraAccount factory = DefaultAccount(*adv_->Main(), fam.Code());
    QString user = factory.user, password = factory.password;
    if (!askAccount || !askAccount(found.Family, user, password)) return false;
    const family::TAccount account{user.trimmed().toStdString(), password.trimmed().toStdString()};
    // For these families the login also travels inside the settings record itself.
    if (fam.SettingCarriesLogin()) {
        next.LoginUser = account.user;
        next.LoginPassword = account.password;
    }
    // Apply stays disabled until the callback runs. The QPointer lets the callback do nothing if
    // the editor is gone by then; mac and ip are captured by value.
    btnApply->setEnabled(false);
    QPointer<TAdvEditor> self(this);
    SendDeviceSettings(*adv_->Main(), found, next, account, *apply_,
                       [self, mac = found.Mac, ip = next.IP](family::TOutcome outcome) {
                           if (!self) return;
                           self->btnApply->setEnabled(true);
                           if (outcome != family::TOutcome::Done) {
                               if (self->messageBox)
                                   self->messageBox(SettingsOutcomeText(outcome), Tr("IDS_ERROR"),
                                                    mbIconError);
                               return;
                           }
                           // The camera restarts with its new settings: it is found anew, and selected again
                           // then.
                           self->AwaitCamera(mac, ip);
                           TDiscoveryManager& d = self->adv_->Discovery();
                           // The old record is removed before searching, so the camera is listed
                           // again with its new address, and CameraListChanged can then match it.
                           if (const TDevInfo* stored = d.FindByMac(mac)) d.RemoveDevice(stored);
                           self->adv_->Find();
                       });
    return true;
}

// The timer is created once and reused; calling again replaces the earlier wait and restarts the
// count.
void TAdvEditor::AwaitCamera(const std::string& mac, const std::string& ip) {
    awaitedMac_ = QString::fromStdString(mac);
    awaitedIp_ = ip;
    if (!awaitTimer_) {
        awaitTimer_ = new QTimer(this);
        awaitTimer_->setSingleShot(true);
        connect(awaitTimer_, &QTimer::timeout, this, [this] { AwaitEnded(false); });
    }
    awaitTimer_->start(awaitMs);
}

// The wait ends only when the awaited MAC is listed with the new address; the camera still listed
// at its old address keeps the wait going.
void TAdvEditor::CameraListChanged() {
    if (awaitedMac_.isEmpty()) return;
    const TDevInfo* cam = adv_->Discovery().FindByMac(awaitedMac_.toStdString());
    if (cam && cam->IP == awaitedIp_) AwaitEnded(true);
}

// Clearing awaitedMac_ first makes any later call, from the timer or the list, return at once, so
// only one message is shown. The "%s" in the text becomes the new address.
void TAdvEditor::AwaitEnded(bool found) {
    if (awaitedMac_.isEmpty()) return;
    const QString ip = QString::fromStdString(awaitedIp_);
    awaitedMac_.clear();
    awaitTimer_->stop();
    if (!messageBox) return;
    if (found)
        messageBox(Tr("IDS_SET_DONE").replace("%s", ip), Tr("IDS_INFORMATION"), mbIconInformation);
    else
        messageBox(Tr("IDS_SET_NOTBACK").replace("%s", ip), Tr("IDS_WARNING"), mbIconWarning);
}

bool TAdvEditor::Applying() const {
    return apply_->Running();
}

// Works only for a camera in static mode. It fills the address, mask, gateway and ports from the
// computer's network, then runs Apply with its usual checks and account dialog.
void TAdvEditor::OneKeySet() {
    const TDevInfo* cam = Camera();
    if (!cam) return;
    if (cmbIPAss->currentIndex() < 0 || cmbIPAss->currentData().toInt() != 2) {
        Message("IDS_NOFIXIP", "IDS_INFORMATION", mbIconWarning);
        return;
    }
    if (Message("IDS_AUTOCONFIGIPCAM", "IDS_CONFIRM", mbYesNo | mbIconQuestion) != idYes) return;
    cam = Camera(); // looked up again after the question
    if (!cam) return;

    const QString pc = adv_->edCurIP->text().trimmed();
    const QString gate = adv_->edCurGate->text().trimmed();
    auto pcAddr = net::TextToAddr(pc.toStdString());
    // Both parsers must accept the computer's address; otherwise there is no adapter network to
    // place the camera in.
    if (!pcAddr || !net::IsDottedIPv4(pc.toStdString())) {
        Message("IDS_NOADAPTER", "IDS_INFORMATION", mbIconWarning);
        return;
    }
    TDiscoveryManager& d = adv_->Discovery();
    const std::string mac = cam->Mac;
    // An address counts as taken only when another camera (another MAC) holds it, so the camera
    // may keep its own address.
    auto taken = [&d, mac](const std::string& ip) {
        const TDevInfo* other = d.FindByIp(ip);
        return other && other->Mac != mac;
    };
    // The camera keeps its own host number in the computer's network (the adapter's address and mask),
    // unless that number is the computer's, the gateway's or another camera's there (or none at all).
    const TComputerNetwork network{pc.toStdString(), adv_->edCurSubmask->text().toStdString(),
                                   gate.toStdString()};
    QString ip = QString::fromStdString(WithHostNumberIn(edIP->Text().toStdString(), network));
    if (ip.isEmpty() || IsComputerOrGateway(ip, pc, gate) || taken(ip.toStdString())) {
        TDevInfo placed = *cam;
        placed.IP.clear(); // not in the computer's network: the plan picks a free address there
        TOneKeyPlan plan = PlanOneKeySet(placed, network, taken, QTime::currentTime().msec());
        if (plan.kind != TOneKeyPlan::Apply) {
            Message("IDS_CONFIGUR_ERROR", "IDS_INFORMATION", mbIconWarning);
            return;
        }
        ip = QString::fromStdString(plan.next.IP);
    }
    edIP->SetText(ip);
    TfrmMain& main = *adv_->Main();
    // Ports follow the main window's camera number. For example, number 3 gives HTTP port 84 and
    // data port 557.
    edPort->setValue(main.CameraNumber + 81);
    edDataPort->setValue(main.CameraNumber + 554);
    edSubMask->SetText(adv_->edCurSubmask->text());
    edGateway->SetText(gate);
    Apply();
}

void TAdvEditor::CheckOuterUrl() {
    const TDevInfo* cam = Camera();
    if (!cam) return;
    const QString url = edOuterUrl->text();
    const int dot = url.indexOf('.');
    if (dot < 0) return;
    // The service's host is "user" + the address's domain; a port or path of the address is no part of it.
    QString domain = url.mid(dot);
    for (QChar stop : {QChar(':'), QChar('/')}) {
        const int at = domain.indexOf(stop);
        if (at >= 0) domain = domain.left(at);
    }
    // A domain of one character is only the dot itself, so there is nothing to check.
    if (domain.size() < 2) return;
    const std::string account = cam->DdnsUser, password = cam->DdnsPassword;
    const ddns::TDdnsService service = ddnsService(("user" + domain).toStdString());
    // The window stays usable while the service answers; a second press meanwhile starts nothing.
    // Closing the window stops the check within a fraction of a second.
    if (!outerCheck_) outerCheck_ = new TAsyncWait(this);
    outerCheck_->Start(
        [service, account, password](const TCancelFlag& cancel) {
            return CheckOuterAccount(service, account, password, &cancel);
        },
        [this](const TOuterCheck& result) {
            // The result comes later on the window's side; if the editor is hidden by then, no
            // message appears.
            if (!isVisible()) return; // the user left the window meanwhile
            if (messageBox)
                messageBox(Tr(result.key) + result.detail, Tr("IDS_INFORMATION"), mbIconInformation);
        });
}

void TAdvEditor::OpenLanUrl() {
    if (!edUrl->text().isEmpty() && openUrl) openUrl(edUrl->text());
}

void TAdvEditor::OpenOuterUrl() {
    if (!edOuterUrl->text().isEmpty() && openUrl) openUrl(edOuterUrl->text());
}

// The HTTP port is always requested, and the data port only for families that map it, both as TCP.
// The router's address is the gateway field.
void TAdvEditor::SetPortMapping() {
    const TDevInfo* cam = Camera();
    if (!cam || !runPortMapping) return;
    std::vector<TWantedPort> ports = {{edIP->Text(), QString::number(edPort->value()), "TCP"}};
    if (family::FamilyOf(*cam).MapsDataPort())
        ports.push_back({edIP->Text(), QString::number(edDataPort->value()), "TCP"});
    runPortMapping(edGateway->Text(), ports);
}

void TAdvEditor::Upgrade() {
    if (!Camera() || !runUpgrade) return;
    // The family recorded at the last refresh is used, not a fresh lookup of the selected record.
    const int family = upgradeFamily_;
    const TCameraAccount factory = DefaultAccount(*adv_->Main(), family);
    QString user = factory.user, password = factory.password;
    if (!askAccount || !askAccount(family, user, password)) return;
    const TUpgradeRequest request{family, edIP->Text(), static_cast<quint16>(edPort->value()), user.trimmed(),
                                  password.trimmed()};
    const std::string mac = shownMac_.toStdString();
    TDiscoveryManager& d = adv_->Discovery();

    // The list must not change under the upgrade: the tick rests until the dialog is gone, whatever
    // way it ends.
    struct Pause {
        TDiscoveryManager& d;
        QPointer<QPushButton> button;
        QPointer<QWidget> window;
        // The destructor runs on every return below, including a failed upgrade. The QPointers
        // skip the button or window if it was deleted meanwhile.
        ~Pause() {
            d.SetTickPaused(false);
            if (window) window->unsetCursor();
            if (button) button->setEnabled(true);
        }
    } pause{d, btnUpgrade, Window()};
    btnUpgrade->setEnabled(false);
    d.SetTickPaused(true);
    Window()->setCursor(Qt::WaitCursor);
    // Lets the disabled button and wait cursor appear before the upgrade dialog runs.
    QApplication::processEvents();
    const bool upgraded = runUpgrade(request);
    if (!upgraded) return;
    // As in Apply, the old record is dropped so the upgraded camera is found again from scratch.
    if (const TDevInfo* stored = d.FindByMac(mac)) d.RemoveDevice(stored);
    adv_->Find();
}

} // namespace qm
