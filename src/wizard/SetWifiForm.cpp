// The Wi-Fi page's widgets and the rules of its form; its showing and exchanges are in SetWifi.cpp.

#include "shell/ui/Async.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Place.h"
#include "shell/ui/Translate.h"
#include "wizard/Countdown.h"
#include "wizard/SetWifi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace qm {

using family::TWifiForm;
using family::TWifiFormError;

namespace {

// Removes surrounding blanks and then each trailing ':' or QChar(0xFF1A), one at a time, and trims
// again, so a label's text can name its field inside a message; e.g. "Key 2" followed by either
// character gives "Key 2".
std::string StripColon(QString text) {
    text = text.trimmed();
    while (text.endsWith(':') || text.endsWith(QChar(0xFF1A)))
        text.chop(1);
    return text.trimmed().toStdString();
}

} // namespace

// ---- Widgets ----------------------------------------------------------------------------------------

TfrmEsy_SetWIFI::TfrmEsy_SetWIFI(TfrmMain* main) : TfrmPageBase(main, "frmEsy_SetWIFI") {
    setWindowTitle("Step 5: Set Wireless LAN");
    QFrame* Panel1 = AddWhitePanel();

    // The helpers all parent their widgets to the white panel. keyField starts masked, and showBox
    // ties one checkbox to the echo mode of every field it is given, which is how the four WEP
    // keys share one checkbox.
    auto label = [&](const char* name, const QString& text, QRect r) {
        return Place<QLabel>(Panel1, name, r, text);
    };
    auto combo = [&](const char* name, const QStringList& items, QRect r) {
        auto* c = Place<QComboBox>(Panel1, name, r);
        c->addItems(items);
        return c;
    };
    auto keyField = [&](const char* name, QRect r) {
        auto* e = new QLineEdit(Panel1);
        e->setObjectName(name);
        e->setGeometry(r);
        e->setEchoMode(QLineEdit::Password);
        return e;
    };
    auto showBox = [&](const char* name, QRect r, std::vector<QLineEdit*> fields) {
        auto* c = new QCheckBox("Show", Panel1);
        c->setObjectName(name);
        c->setGeometry(r);
        // The lambda keeps its own copy of the field list, because the vector argument ends when
        // showBox returns.
        connect(c, &QCheckBox::toggled, this, [fields](bool on) {
            for (QLineEdit* e : fields)
                e->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        });
        return c;
    };

    GroupBox1 = new QGroupBox("Wireless Network List", Panel1);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(12, 8, 290, 336);
    lstWiFi = new QTreeWidget(GroupBox1);
    lstWiFi->setObjectName("lstWiFi");
    lstWiFi->setGeometry(10, 22, 270, 268);
    lstWiFi->setRootIsDecorated(false);
    lstWiFi->setHeaderLabels({"SSID", "Signal", "Security"});
    lstWiFi->setColumnWidth(0, 86);
    lstWiFi->setColumnWidth(1, 48);
    // A click and an activation, as Qt defines it for the platform, both pick the entry.
    // indexOfTopLevelItem gives the row, and that row matches networks_ because AddNetwork appends
    // to both together.
    connect(lstWiFi, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { SelectNetwork(lstWiFi->indexOfTopLevelItem(item)); });
    connect(lstWiFi, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { SelectNetwork(lstWiFi->indexOfTopLevelItem(item)); });
    BitBtn1 = new QPushButton("&Scan", GroupBox1);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(95, 298, 100, 28);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Scan(); });

    chkUseWiFi = new QCheckBox(Panel1);
    chkUseWiFi->setObjectName("chkUseWiFi");
    chkUseWiFi->setGeometry(316, 14, 20, 22);
    chkUseWiFi->setChecked(true);
    // Connected to clicked, not toggled, so only a click by the user reaches UseWiFiClicked. The
    // label's event filter calls it by hand after setChecked.
    connect(chkUseWiFi, &QCheckBox::clicked, this, &TfrmEsy_SetWIFI::UseWiFiClicked);
    Label1 = label("Label1", "Using Wireless Lan", {338, 15, 290, 20});
    // Label1 is watched so that releasing the mouse on it toggles chkUseWiFi, like a click on the
    // box itself.
    Label1->installEventFilter(this);

    Label2 = label("Label2", QString::fromUtf8("SSID\xEF\xBC\x9A"), {316, 44, 110, 22});
    edtSSID = new QLineEdit(Panel1);
    edtSSID->setObjectName("edtSSID");
    edtSSID->setGeometry(430, 42, 200, 24);
    // textEdited fires only when the user types, so the setText in SelectNetwork does not count as
    // an SSID typed by hand.
    connect(edtSSID, &QLineEdit::textEdited, this, &TfrmEsy_SetWIFI::SsidEdited);

    Label3 = label("Label3", QString::fromUtf8("Network Type\xEF\xBC\x9A"), {316, 72, 110, 22});
    cmbMode = combo("cmbMode", {"Infra", "Adhoc"}, {430, 70, 200, 24});
    Label4 = label("Label4", QString::fromUtf8("Encryption\xEF\xBC\x9A"), {316, 100, 110, 22});
    cmbSecurity = combo("cmbSecurity",
                        {"None", "WEP", "WPA-PSK Personal(AES)", "WPA-PSK Personal(TKIP)",
                         "WPA2-PSK Personal(AES)", "WPA2-PSK Personal(TKIP)"},
                        {430, 98, 200, 24});
    // Every change of security reruns the visibility rules, whether the user or the code
    // (ResetForm, SelectNetwork) makes it.
    connect(cmbSecurity, &QComboBox::currentIndexChanged, this, [this] { SecurityRule(); });

    // lblShareKey/edtShareKey and lblAuthMode/cmbAuthMode take the same place on the panel.
    // SecurityRule never shows both groups at once.
    lblShareKey = label("lblShareKey", QString::fromUtf8("Share Key\xEF\xBC\x9A"), {316, 128, 110, 22});
    edtShareKey = keyField("edtShareKey", {430, 126, 200, 24});
    connect(edtShareKey, &QLineEdit::textChanged, this, &TfrmEsy_SetWIFI::AllowApply);
    chkShowKey = showBox("chkShowKey", {430, 152, 200, 20}, {edtShareKey});

    lblAuthMode = label("lblAuthMode", QString::fromUtf8("Authetication\xEF\xBC\x9A"), {316, 128, 110, 22});
    cmbAuthMode = combo("cmbAuthMode", {"Open System", "Share Key"}, {430, 126, 200, 24});
    lblHex = label("lblHex", QString::fromUtf8("Key Format\xEF\xBC\x9A"), {316, 156, 110, 22});
    chkHex = combo("chkHex", {"Hexadecimal Number", "ASCII Character"}, {430, 154, 200, 24});
    lblSelKey = label("lblSelKey", QString::fromUtf8("Default TX Key\xEF\xBC\x9A"), {316, 184, 110, 22});
    cmbSelKey = combo("cmbSelKey", {"1", "2", "3", "4"}, {430, 182, 60, 24});
    connect(cmbSelKey, &QComboBox::currentIndexChanged, this, [this] { DefaultKeyRule(); });
    // The four key rows all take the same place, and DefaultKeyRule shows only the row of the
    // default TX key. The rows are numbered 1 to 4 in their names and texts, and FieldName maps
    // the field names key1..key4 onto indices 0..3.
    for (std::size_t i = 0; i < 4; ++i) {
        const QByteArray n = QByteArray::number(static_cast<int>(i) + 1);
        lblKey[i] = label(("lblKey" + n).constData(), "Key " + n + QString::fromUtf8("\xEF\xBC\x9A"),
                          {316, 212, 110, 22});
        edtKey[i] = keyField(("edtKey" + n).constData(), {430, 210, 120, 24});
        cmbHex[i] = combo(("cmbHex" + n).constData(), {"64  Bits", "128 Bits"}, {555, 210, 75, 24});
    }
    chkShowWepKey =
        showBox("chkShowWepKey", {430, 236, 200, 20}, {edtKey[0], edtKey[1], edtKey[2], edtKey[3]});

    lblOK = label(
        "lblOK",
        "Make sure \"Using Wireless Lan\" is checked if you want to enable WiFi. Click \"Scan\" to find "
        "available WiFi networks. Then select the WiFi network you want to join. And enter WiFi password "
        "in \"Share Key\" field.  Then click \"Apply\".",
        {316, 258, 322, 88});
    lblOK->setWordWrap(true);
    lblOK->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblOK->setStyleSheet("color: black;");

    auto button = [&](const char* name, const QString& text, QRect r) {
        return Place<QPushButton>(Panel1, name, r, text);
    };
    BitBtn2 = button("BitBtn2", "&Apply", {400, 352, 90, 28});
    connect(BitBtn2, &QPushButton::clicked, this, &TfrmEsy_SetWIFI::Apply);
    TNavigation nav = AddNavigation(Panel1);
    btnPre = nav.btnPre;
    btnNext = nav.btnNext;

    // The defaults show real dialogs; tests replace these members to answer them instead.
    showMessage = [this](const QString& text, const QString& caption, int style) {
        return MessageBoxText(text, caption, style, this);
    };
    restartWait = [this](int seconds, const QString& mac, const QString& ip, const QString& hint) {
        return RestartCountdown(Main(), seconds, mac, ip, hint);
    };

    // A zero-interval single-shot timer: RunShowing runs on a later pass of the event loop, after
    // the caller that started the timer has returned.
    showTimer_ = new QTimer(this);
    showTimer_->setSingleShot(true);
    showTimer_->setInterval(0);
    connect(showTimer_, &QTimer::timeout, this, &TfrmEsy_SetWIFI::RunShowing);

    wait_ = new TAsyncWait(this);
    // family_ is set before ResetForm, so the form starts from the family with no camera. fields_
    // keeps its defaults until a camera's fields are taken.
    family_ = &family::FamilyOf(dfNone);
    ResetForm();
}

TfrmEsy_SetWIFI::~TfrmEsy_SetWIFI() {
    wait_->Stop();
}

bool TfrmEsy_SetWIFI::eventFilter(QObject* watched, QEvent* event) {
    // This works only while chkUseWiFi is enabled, and returning true consumes the release.
    // setChecked emits no clicked signal, so UseWiFiClicked is called by hand.
    if (watched == Label1 && event->type() == QEvent::MouseButtonRelease && chkUseWiFi->isEnabled()) {
        chkUseWiFi->setChecked(!chkUseWiFi->isChecked());
        UseWiFiClicked();
        return true;
    }
    return TfrmPageBase::eventFilter(watched, event);
}

int TfrmEsy_SetWIFI::MessageText(const QString& text, const char* captionKey, int style) {
    // Without a showMessage hook, every box counts as answered No.
    return showMessage ? showMessage(text, Tr(captionKey), style) : idNo;
}

int TfrmEsy_SetWIFI::Message(const char* textKey, const char* captionKey, int style) {
    return MessageText(Tr(textKey), captionKey, style);
}

void TfrmEsy_SetWIFI::SetState(State state) {
    state_ = state;
    UpdateButtons();
}

void TfrmEsy_SetWIFI::UpdateButtons() {
    // One exchange at a time: what would start another waits for the end of this one.
    const bool idle = state_ == State::Idle;
    BitBtn1->setEnabled(idle && scanAllowed_);
    BitBtn2->setEnabled(idle && applyAllowed_);
}

// Marks the form as changed. Apply still stays disabled while an exchange runs, through
// UpdateButtons.
void TfrmEsy_SetWIFI::AllowApply() {
    applyAllowed_ = true;
    UpdateButtons();
}

// Returns to a blank form: no network picked, security no longer chosen by hand, Wi-Fi on, every
// key empty and masked. SecurityRule then hides whatever the first security entry does not need.
void TfrmEsy_SetWIFI::ResetForm() {
    selected_ = -1;
    securityByHand_ = false;
    chkUseWiFi->setChecked(true);
    cmbSecurity->setEnabled(true);
    edtSSID->clear();
    edtShareKey->clear();
    cmbSecurity->setCurrentIndex(0);
    cmbMode->setCurrentIndex(0);
    cmbAuthMode->setCurrentIndex(0);
    chkHex->setCurrentIndex(0);
    cmbSelKey->setCurrentIndex(0);
    for (std::size_t i = 0; i < 4; ++i) {
        edtKey[i]->clear();
        cmbHex[i]->setCurrentIndex(0);
    }
    chkShowKey->setChecked(false);
    chkShowWepKey->setChecked(false);
    SecurityRule();
}

void TfrmEsy_SetWIFI::ClearList() {
    lstWiFi->clear();
    networks_.clear();
    selected_ = -1;
    scanMac_.clear();
}

void TfrmEsy_SetWIFI::AddNetwork(family::TWiFi ap) {
    // A security value outside the family's count is shown with the translated "unknown" text
    // instead of a combo entry's text.
    const std::optional<int> security = family::WifiIndex(ap.Security, family::kWifiSecurityCount);
    const QString securityText = security ? cmbSecurity->itemText(*security) : Tr("IDS_WIFI_SECUNKNOWN");
    auto* item = new QTreeWidgetItem(
        {QString::fromStdString(ap.SSID), QString::fromStdString(ap.Signal), securityText});
    item->setToolTip(2, securityText);
    lstWiFi->addTopLevelItem(item);
    networks_.push_back(std::move(ap));
}

// ---- Rules of the form --------------------------------------------------------------------------------

void TfrmEsy_SetWIFI::SecurityRule() {
    const int s = cmbSecurity->currentIndex();
    // Without the WEP key fields, the share key field carries the key of every security.
    const bool wep = s == 1 && fields_.wepKeys;
    for (QWidget* w : std::initializer_list<QWidget*>{chkHex, lblHex, cmbSelKey, lblSelKey, cmbAuthMode,
                                                      lblAuthMode, chkShowWepKey})
        w->setVisible(wep);
    // With WEP key fields, index 1 (WEP) uses them and only the indices above 1 use the share key.
    // Without them, every index from 1 up uses the share key. E.g. with wepKeys false and s = 1,
    // wep is false and shareKey is true, so the WEP key is typed into the share key field.
    const bool shareKey = fields_.wepKeys ? s > 1 : s >= 1;
    for (QWidget* w : std::initializer_list<QWidget*>{edtShareKey, lblShareKey, chkShowKey})
        w->setVisible(shareKey);
    // The security and network type lists show only while the user must choose them. Otherwise
    // they follow the picked network without being shown.
    Label4->setVisible(securityByHand_);
    cmbSecurity->setVisible(securityByHand_);
    Label3->setVisible(securityByHand_ && fields_.networkType);
    cmbMode->setVisible(securityByHand_ && fields_.networkType);
    DefaultKeyRule();
}

// Shows only the key row picked as default TX key, and no row unless WEP with its own key fields
// is chosen; e.g. with cmbSelKey at 2, only Key 3 shows.
void TfrmEsy_SetWIFI::DefaultKeyRule() {
    const bool wep = cmbSecurity->currentIndex() == 1 && fields_.wepKeys;
    const int k = cmbSelKey->currentIndex();
    for (int i = 0; i < 4; ++i) {
        const bool on = wep && i == k;
        lblKey[static_cast<std::size_t>(i)]->setVisible(on);
        edtKey[static_cast<std::size_t>(i)]->setVisible(on);
        cmbHex[static_cast<std::size_t>(i)]->setVisible(on);
    }
}

void TfrmEsy_SetWIFI::UseWiFiClicked() {
    // Turning Wi-Fi off greys out the security list, and this still counts as a change to apply.
    cmbSecurity->setEnabled(chkUseWiFi->isChecked());
    AllowApply();
}

void TfrmEsy_SetWIFI::SsidEdited() {
    // A name typed by hand is no longer the picked network: its security is the user's to choose.
    if (selected_ >= 0 &&
        edtSSID->text().trimmed().toStdString() == networks_[static_cast<std::size_t>(selected_)].SSID)
        return;
    // Example: after picking "Home", typing "Home " matches once trimmed and changes nothing.
    // Typing "Home2" drops the pick and reveals the security list.
    selected_ = -1;
    if (!securityByHand_) {
        securityByHand_ = true;
        SecurityRule();
    }
    AllowApply();
}

void TfrmEsy_SetWIFI::SelectNetwork(int index) {
    const TDevInfo* cam = Main()->CurrentCamera();
    // The click is ignored without a camera, with an index outside the list, or when the list came
    // from a camera other than the current one (scanMac_).
    if (!cam || index < 0 || index >= static_cast<int>(networks_.size()) || cam->Mac != scanMac_) return;
    selected_ = index;
    const family::TWiFi& ap = networks_[static_cast<std::size_t>(index)];
    const std::optional<family::TWifiPick> pick = family_->PickWifi(ap);
    if (!pick) return; // a network the camera cannot join
    edtSSID->setText(QString::fromStdString(ap.SSID));
    if (pick->ClearKey) edtShareKey->clear();
    // What the camera did not say is chosen by the user, never taken from another entry.
    securityByHand_ = !pick->Security || !pick->Mode;
    // An empty optional sets index -1, which leaves the list with no current entry, so nothing
    // from an earlier pick stays.
    cmbSecurity->setCurrentIndex(pick->Security.value_or(-1));
    cmbMode->setCurrentIndex(pick->Mode.value_or(-1));
    // On every new pick, the WEP choices start again from their first entries.
    cmbAuthMode->setCurrentIndex(0);
    chkHex->setCurrentIndex(0);
    cmbSelKey->setCurrentIndex(0);
    for (QComboBox* c : cmbHex)
        c->setCurrentIndex(0);
    SecurityRule();
    AllowApply();
}

// Enable is true whenever the family has no wireless switch, whatever the checkbox shows. The SSID
// and the WEP keys are trimmed, but the share key is taken as typed, blanks included.
TWifiForm TfrmEsy_SetWIFI::ReadForm() const {
    TWifiForm f;
    f.Enable = !fields_.wirelessSwitch || chkUseWiFi->isChecked();
    f.Ssid = edtSSID->text().trimmed().toStdString();
    f.Mode = cmbMode->currentIndex();
    f.Security = cmbSecurity->currentIndex();
    f.AuthType = cmbAuthMode->currentIndex();
    f.KeyFormat = chkHex->currentIndex();
    f.DefKey = cmbSelKey->currentIndex();
    for (std::size_t i = 0; i < 4; ++i) {
        f.Keys[i] = edtKey[i]->text().trimmed().toStdString();
        f.KeyBits[i] = cmbHex[i]->currentIndex();
    }
    f.WpaPsk = edtShareKey->text().toStdString();
    return f;
}

// Maps a field name from the family's check to its label's text: wpa_psk to the share key,
// key1..key4 to the WEP key rows, and any other name to the SSID label.
QString TfrmEsy_SetWIFI::FieldName(const std::string& field) const {
    QLabel* label = Label2;
    if (field == "wpa_psk") label = lblShareKey;
    for (std::size_t i = 0; i < 4; ++i)
        if (field == "key" + std::to_string(i + 1)) label = lblKey[i];
    return QString::fromStdString(StripColon(label->text()));
}

// Returns true only when the family finds no error. Otherwise it shows one error box for that
// error and returns false.
bool TfrmEsy_SetWIFI::CheckForm(const TWifiForm& form) {
    const family::TWifiFormCheck check = family_->CheckWifiForm(form);
    switch (check.Error) {
    case TWifiFormError::None:
        return true;
    case TWifiFormError::NoSsid:
        Message("IDS_WIFI_NOSSID", "IDS_ERROR", mbIconError);
        break;
    case TWifiFormError::SsidTooLong:
        Message("IDS_WIFI_SSIDTOOLONG", "IDS_ERROR", mbIconError);
        break;
    case TWifiFormError::UnsafeValue:
        // The message's %s becomes the label of the field that failed, e.g. "Key 2" for key2.
        MessageText(Tr("IDS_WIFI_UNSAFE").replace("%s", FieldName(check.Field)), "IDS_ERROR", mbIconError);
        break;
    case TWifiFormError::ChooseSecurity:
        // The security list is revealed before the box, so the user can make the choice it asks
        // for.
        securityByHand_ = true;
        SecurityRule();
        Message("IDS_WIFI_CHOOSESECURITY", "IDS_ERROR", mbIconError);
        break;
    case TWifiFormError::BadShareKey:
        Message("IDS_WIFI_BADSHAREKEY", "IDS_ERROR", mbIconError);
        break;
    case TWifiFormError::BadWepKey:
        Message("IDS_WIFI_BADWEPKEY", "IDS_ERROR", mbIconError);
        break;
    }
    return false;
}

} // namespace qm
