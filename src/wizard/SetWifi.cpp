#include "wizard/SetWifi.h"

#include "discovery/CgiCamera.h"
#include "protocols/HttpFetch.h"
#include "shell/StrResource.h"
#include "shell/ui/Busy.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/Place.h"
#include "shell/ui/Translate.h"
#include "wizard/Countdown.h"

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

#include <algorithm>
#include <charconv>
#include <map>

namespace qm {

namespace {

// A wireless network name is at most 32 bytes long.
constexpr std::size_t kMaxSsidBytes = 32;
// Requests that change settings, and the scans, may take the camera a while.
constexpr int kRequestMs = 10000;
// How long the camera is given to come back after a restart.
constexpr int kRestartSeconds = 60;
// A scan announces at most this many access points that are listed.
constexpr int kMaxListed = 100;

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsPrintableAscii(char c) {
    return c >= 0x20 && c <= 0x7E;
}
bool AllOf(std::string_view s, bool (*pred)(char)) {
    return std::all_of(s.begin(), s.end(), pred);
}

// WPA: a passphrase of 8..63 printable ASCII characters, or the key itself as 64 hex digits.
bool WpaKeyOk(std::string_view key) {
    if (key.size() == 64 && AllOf(key, IsHex)) return true;
    return key.size() >= 8 && key.size() <= 63 && AllOf(key, IsPrintableAscii);
}

// WEP: 64-bit keys are 10 hex digits or 5 characters, 128-bit keys 26 hex digits or 13 characters.
bool WepKeyOk(std::string_view key, int format, int bits) {
    if (bits != 0 && bits != 1) return false;
    if (format == 0) return key.size() == (bits == 0 ? 10u : 26u) && AllOf(key, IsHex);
    if (format == 1) return key.size() == (bits == 0 ? 5u : 13u) && AllOf(key, IsPrintableAscii);
    return false;
}
bool WepKeyOkAnyForm(std::string_view key) {
    return WepKeyOk(key, 0, 0) || WepKeyOk(key, 0, 1) || WepKeyOk(key, 1, 0) || WepKeyOk(key, 1, 1);
}

// A CTP option line carries blanks inside a value but trims its ends and ends at a line break.
bool CtpSafe(std::string_view v) {
    if (std::any_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return false;
    return ctp::TrimText(v).size() == v.size();
}

// A decimal integer with an optional sign and nothing else; none otherwise.
std::optional<int> ToInt(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Why a request did not do what it was sent for, in the terms the user is told.
enum class TFail { None, NoConnection, Account, UnsafeAccount, Refused };

TFail Classify(const http::HttpResult& r) {
    if (!r.opened) return TFail::NoConnection;
    if (r.status == 401 || r.status == 403 || r.body.find("Auth Failed") != std::string::npos) return TFail::Account;
    return r.Ok() ? TFail::None : TFail::NoConnection;
}

TFail Classify(const cgi::TCgiResult& r) {
    switch (r.Error) {
    case cgi::TCgiError::None: return TFail::None;
    case cgi::TCgiError::AuthFailed: return TFail::Account;
    case cgi::TCgiError::HttpStatus:
        return r.HttpStatus == 401 || r.HttpStatus == 403 ? TFail::Account : TFail::NoConnection;
    case cgi::TCgiError::UnsafeValue: return TFail::UnsafeAccount; // the form was checked: the account is left
    case cgi::TCgiError::Refused:
    case cgi::TCgiError::BadAnswer: return TFail::Refused; // answered, but not what was asked for
    default: return TFail::NoConnection;
    }
}

TFail ClassifyCtp(ctp::TCtpStatus s, bool login) {
    using ctp::TCtpStatus;
    switch (s) {
    case TCtpStatus::Ok: return TFail::None;
    case TCtpStatus::BadValue: return login ? TFail::UnsafeAccount : TFail::Refused;
    case TCtpStatus::Refused: return login ? TFail::Account : TFail::Refused;
    default: return TFail::NoConnection;
    }
}

// The account as the MO_I and binary families take it in a query; none when it cannot go there.
struct TAccount {
    std::string user, password;
    bool Safe() const { return cgi::IsUrlSafe(user) && cgi::IsUrlSafe(password); }
};

TAccount AccountOf(const TfrmMain& m) {
    return {m.CamUser.trimmed().toStdString(), m.CamPwd.trimmed().toStdString()};
}

std::string StripColon(QString text) {
    text = text.trimmed();
    while (text.endsWith(':') || text.endsWith(QChar(0xFF1A))) text.chop(1);
    return text.trimmed().toStdString();
}

} // namespace

// ---- Pure parts ---------------------------------------------------------------------------------------

std::vector<TWiFi> ParseWifiScanAnswer(std::string_view answer) {
    std::map<std::string, std::string, std::less<>> values; // the first statement of each name
    for (cgi::TCgiStatement& st : cgi::ParseCgiAnswer(answer)) values.emplace(std::move(st.Name), std::move(st.Value));
    auto value = [&](const std::string& name) -> const std::string* {
        auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    };
    std::vector<TWiFi> out;
    const std::string* countText = value("ap_number");
    const int count = std::clamp(countText ? ToInt(*countText).value_or(0) : 0, 0, kMaxListed);
    for (int i = 0; i < count; ++i) {
        const std::string index = "[" + std::to_string(i) + "]";
        const std::string* ssid = value("ap_ssid" + index);
        if (!ssid) continue;
        TWiFi ap;
        ap.SSID = ssid->substr(0, ssid->find('['));
        if (ap.SSID.empty()) continue;
        if (const std::string* s = value("ap_security" + index)) ap.Security = ToInt(*s);
        if (const std::string* s = value("ap_mode" + index)) ap.Mode = ToInt(*s);
        if (const std::string* s = value("ap_dbm0" + index)) ap.Signal = *s;
        out.push_back(std::move(ap));
    }
    return out;
}

std::optional<int> CtpSecurityIndex(const ctp::TWiFi2& ap) {
    if (ap.ScanField3 != 1) return 0;
    if (ap.ScanField4 == 0) return 1;
    if (ap.ScanField4 < 0) return std::nullopt;
    const int wpa = ap.ScanField4 == 1 ? 2 : 4; // WPA or WPA2, AES first
    if (ap.ScanField5 == 2) return wpa;
    if (ap.ScanField5 == 1) return wpa + 1;
    return std::nullopt;
}

std::optional<int> CtpSecurityIndex(const ctp::TDEVWiFi& config) {
    for (int i = 0; i <= 5; ++i) {
        auto [auth, enc] = CtpSecurityNames(i);
        if (config.WifiAuthMode == auth && (i == 0 || config.WifiEncrypType == enc)) return i;
    }
    return std::nullopt;
}

std::pair<std::string, std::string> CtpSecurityNames(int security) {
    switch (security) {
    case 1: return {"WEP", "WEPAUTO"};
    case 2: return {"WPAPSK", "AES"};
    case 3: return {"WPAPSK", "TKIP"};
    case 4: return {"WPA2PSK", "AES"};
    case 5: return {"WPA2PSK", "TKIP"};
    default: return {"NONE", ""};
    }
}

TWifiFormCheck CheckWifiForm(int family, const TWifiForm& f) {
    const bool ctpFamily = family == dfCtp;
    auto safe = [ctpFamily](std::string_view v) { return ctpFamily ? CtpSafe(v) : cgi::IsUrlSafe(v); };
    if (f.Enable && f.Ssid.empty()) return {TWifiFormError::NoSsid, "ssid"};
    if (f.Ssid.size() > kMaxSsidBytes) return {TWifiFormError::SsidTooLong, "ssid"};
    if (!safe(f.Ssid)) return {TWifiFormError::UnsafeValue, "ssid"};
    if (!safe(f.WpaPsk)) return {TWifiFormError::UnsafeValue, "wpa_psk"};
    if (!ctpFamily)
        for (std::size_t i = 0; i < f.Keys.size(); ++i)
            if (!safe(f.Keys[i])) return {TWifiFormError::UnsafeValue, "key" + std::to_string(i + 1)};
    // With wireless off, the other values are not used by the camera.
    if (!f.Enable) return {};
    if (f.Security < 0 || f.Security > 5 || (!ctpFamily && (f.Mode < 0 || f.Mode > 1)))
        return {TWifiFormError::ChooseSecurity, {}};
    if (f.Security >= 2 && !WpaKeyOk(f.WpaPsk)) return {TWifiFormError::BadShareKey, "wpa_psk"};
    if (f.Security == 1) {
        if (ctpFamily) {
            if (!WepKeyOkAnyForm(f.WpaPsk)) return {TWifiFormError::BadWepKey, "wpa_psk"};
        } else if (f.DefKey < 0 || f.DefKey > 3 ||
                   !WepKeyOk(f.Keys[static_cast<std::size_t>(f.DefKey)], f.KeyFormat,
                             f.KeyBits[static_cast<std::size_t>(f.DefKey)])) {
            return {TWifiFormError::BadWepKey, "key" + std::to_string(std::clamp(f.DefKey, 0, 3) + 1)};
        }
    }
    return {};
}

std::optional<std::string> SetWifiRequest(int family, std::string_view user, std::string_view password,
                                          const TWifiForm& f, std::string* refused) {
    std::string q;
    std::string firstRefused;
    auto value = [&](const char* name, std::string_view v) {
        if (firstRefused.empty() && !cgi::IsUrlSafe(v)) firstRefused = name;
        q += v;
    };
    auto number = [&](const char* name, int v) { q += name + std::to_string(v); };
    const bool binary = family == dfBinary;
    q = binary ? "/cgi-bin/set_wifi.cgi?next_url=rebootme.htm&loginuse=" : "/set_wifi.cgi?next_url=rebootme.htm&user=";
    value("user", user);
    q += binary ? "&loginpas=" : "&pwd=";
    value("pwd", password);
    q += "&channel=5";
    number("&enable=", f.Enable ? 1 : 0);
    q += "&ssid=";
    value("ssid", f.Ssid);
    number("&mode=", f.Mode);
    number("&encrypt=", f.Security);
    number("&authtype=", f.AuthType);
    number("&keyformat=", f.KeyFormat);
    number("&defkey=", f.DefKey);
    static const char* const kKeyNames[] = {"key1", "key2", "key3", "key4"};
    for (std::size_t i = 0; i < 4; ++i) {
        q += std::string("&") + kKeyNames[i] + "=";
        value(kKeyNames[i], f.Keys[i]);
    }
    for (std::size_t i = 0; i < 4; ++i) number((std::string("&") + kKeyNames[i] + "_bits=").c_str(), f.KeyBits[i]);
    q += "&wpa_psk=";
    value("wpa_psk", f.WpaPsk);
    if (refused) *refused = firstRefused;
    if (!firstRefused.empty()) return std::nullopt;
    return q;
}

// ---- The page -------------------------------------------------------------------------------------

TfrmEsy_SetWIFI::TfrmEsy_SetWIFI(TfrmMain* main) : TfrmPageBase(main, "frmEsy_SetWIFI") {
    setWindowTitle("Step 5:Set Wireless Lan");
    QFrame* Panel1 = AddWhitePanel();

    auto label = [&](const char* name, const QString& text, QRect r) { return Place<QLabel>(Panel1, name, r, text); };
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
        connect(c, &QCheckBox::toggled, this, [fields](bool on) {
            for (QLineEdit* e : fields) e->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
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
    lstWiFi->setColumnWidth(0, 92);
    lstWiFi->setColumnWidth(1, 42);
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
    connect(chkUseWiFi, &QCheckBox::clicked, this, &TfrmEsy_SetWIFI::UseWiFiClicked);
    Label1 = label("Label1", "Using Wireless Lan", {338, 15, 290, 20});
    Label1->installEventFilter(this);

    Label2 = label("Label2", QString::fromUtf8("SSID\xEF\xBC\x9A"), {316, 44, 110, 22});
    edtSSID = new QLineEdit(Panel1);
    edtSSID->setObjectName("edtSSID");
    edtSSID->setGeometry(430, 42, 200, 24);
    connect(edtSSID, &QLineEdit::textEdited, this, &TfrmEsy_SetWIFI::SsidEdited);

    Label3 = label("Label3", QString::fromUtf8("Network Type\xEF\xBC\x9A"), {316, 72, 110, 22});
    cmbMode = combo("cmbMode", {"Infra", "Adhoc"}, {430, 70, 200, 24});
    Label4 = label("Label4", QString::fromUtf8("Encryption\xEF\xBC\x9A"), {316, 100, 110, 22});
    cmbSecurity = combo("cmbSecurity",
                        {"None", "WEP", "WPA-PSK Personal(AES)", "WPA-PSK Personal(TKIP)", "WPA2-PSK Personal(AES)",
                         "WPA2-PSK Persional(TKIP)"},
                        {430, 98, 200, 24});
    connect(cmbSecurity, &QComboBox::currentIndexChanged, this, [this] { SecurityRule(); });

    lblShareKey = label("lblShareKey", QString::fromUtf8("Share Key\xEF\xBC\x9A"), {316, 128, 110, 22});
    edtShareKey = keyField("edtShareKey", {430, 126, 200, 24});
    connect(edtShareKey, &QLineEdit::textChanged, this, [this] { BitBtn2->setEnabled(true); });
    chkShowKey = showBox("chkShowKey", {430, 152, 200, 20}, {edtShareKey});

    lblAuthMode = label("lblAuthMode", QString::fromUtf8("Authetication\xEF\xBC\x9A"), {316, 128, 110, 22});
    cmbAuthMode = combo("cmbAuthMode", {"Open System", "Share Key"}, {430, 126, 200, 24});
    lblHex = label("lblHex", QString::fromUtf8("Key Format\xEF\xBC\x9A"), {316, 156, 110, 22});
    chkHex = combo("chkHex", {"Hexadecimal Number", "ASCII Character"}, {430, 154, 200, 24});
    lblSelKey = label("lblSelKey", QString::fromUtf8("Default TX Key\xEF\xBC\x9A"), {316, 184, 110, 22});
    cmbSelKey = combo("cmbSelKey", {"1", "2", "3", "4"}, {430, 182, 60, 24});
    connect(cmbSelKey, &QComboBox::currentIndexChanged, this, [this] { DefaultKeyRule(); });
    for (std::size_t i = 0; i < 4; ++i) {
        const QByteArray n = QByteArray::number(static_cast<int>(i) + 1);
        lblKey[i] = label(("lblKey" + n).constData(), "Key " + n + QString::fromUtf8("\xEF\xBC\x9A"), {316, 212, 110, 22});
        edtKey[i] = keyField(("edtKey" + n).constData(), {430, 210, 120, 24});
        cmbHex[i] = combo(("cmbHex" + n).constData(), {"64  Bits", "128 Bits"}, {555, 210, 75, 24});
    }
    chkShowWepKey = showBox("chkShowWepKey", {430, 236, 200, 20}, {edtKey[0], edtKey[1], edtKey[2], edtKey[3]});

    lblOK = label("lblOK",
                  "Make sure \"Using Wireless Lan\" is checked if you want to enable WiFi. Click \"Scan\" to find "
                  "available WiFi networks. Then select the WiFi network you want to join. And enter WiFi password "
                  "in \"Share Key\" field.  Then click \"Apply\".",
                  {316, 258, 322, 88});
    lblOK->setWordWrap(true);
    lblOK->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblOK->setStyleSheet("color: black;");

    auto button = [&](const char* name, const QString& text, QRect r) { return Place<QPushButton>(Panel1, name, r, text); };
    BitBtn2 = button("BitBtn2", "&Apply", {400, 352, 90, 28});
    connect(BitBtn2, &QPushButton::clicked, this, &TfrmEsy_SetWIFI::Apply);
    TNavigation nav = AddNavigation(Panel1);
    btnPre = nav.btnPre;
    btnNext = nav.btnNext;

    showMessage = [this](const QString& text, const QString& caption, int style) {
        return MessageBoxText(text, caption, style, this);
    };
    restartWait = [this](int seconds, const QString& mac, const QString& ip, const QString& hint) {
        return RestartCountdown(Main(), seconds, mac, ip, hint);
    };

    showTimer_ = new QTimer(this);
    showTimer_->setSingleShot(true);
    showTimer_->setInterval(0);
    connect(showTimer_, &QTimer::timeout, this, &TfrmEsy_SetWIFI::RunShowing);

    ResetForm();
}

bool TfrmEsy_SetWIFI::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label1 && event->type() == QEvent::MouseButtonRelease && chkUseWiFi->isEnabled()) {
        chkUseWiFi->setChecked(!chkUseWiFi->isChecked());
        UseWiFiClicked();
        return true;
    }
    return TfrmPageBase::eventFilter(watched, event);
}

int TfrmEsy_SetWIFI::MessageText(const QString& text, const char* captionKey, int style) {
    return showMessage ? showMessage(text, Tr(captionKey), style) : idNo;
}

int TfrmEsy_SetWIFI::Message(const char* textKey, const char* captionKey, int style) {
    return MessageText(Tr(textKey), captionKey, style);
}

void TfrmEsy_SetWIFI::Report(int failure, bool write) {
    switch (static_cast<TFail>(failure)) {
    case TFail::None: return;
    case TFail::UnsafeAccount: Message("IDS_WIFI_UNSAFEACCOUNT", "IDS_ERROR", mbIconError); return;
    case TFail::Account: Message("IDS_ERRACCESS", "IDS_ERROR", mbIconError); return;
    case TFail::Refused:
        if (write) {
            Message("IDS_WIFI_WRITEFAILED", "IDS_ERROR", mbIconError);
            return;
        }
        break;
    case TFail::NoConnection: break;
    }
    Message("IDS_CANTCONNECT", "IDS_ERROR", mbIconError);
}

bool TfrmEsy_SetWIFI::Current(int generation) const {
    return generation == generation_ && isVisible();
}

void TfrmEsy_SetWIFI::OnShow() {
    ++generation_;
    const TDevInfo* cam = Main()->CurrentCamera();
    family_ = cam ? cam->Family : -1;
    ClearList();
    ResetForm();
    const QString intro = QString::fromStdString(GetLangText("Form_frmEsy_SetWIFI", "lblOK.Caption"));
    if (!intro.isEmpty()) lblOK->setText(intro);
    Label1->setVisible(family_ != dfCtp);
    chkUseWiFi->setVisible(family_ != dfCtp);
    // A CTP camera joins one of the networks it sees: the name comes from the list.
    edtSSID->setReadOnly(family_ == dfCtp);
    BitBtn1->setEnabled(true);
    BitBtn2->setEnabled(false);
    showTimer_->start(); // the page is on screen before the camera is asked
}

void TfrmEsy_SetWIFI::OnHide() {
    ++generation_;
    showTimer_->stop();
    BitBtn1->setEnabled(false);
    BitBtn2->setEnabled(false);
}

void TfrmEsy_SetWIFI::RunShowing() {
    const int generation = generation_;
    Scan();
    if (!Current(generation)) return;
    // A camera that did not answer the scan (or refused the account) was reported already.
    const bool loaded = !lastScanUnreachable_ && LoadSettings();
    if (!Current(generation)) return;
    if (!loaded) {
        edtSSID->clear();
        cmbSecurity->setCurrentIndex(0);
        cmbMode->setCurrentIndex(0);
        securityByHand_ = false;
        SecurityRule();
    }
    BitBtn2->setEnabled(Main()->CurrentCamera() != nullptr);
    ++showingsDone_;
}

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

void TfrmEsy_SetWIFI::AddNetwork(TWiFi ap) {
    const int security = ap.Security.value_or(-1);
    const QString securityText =
        security >= 0 && security <= 5 ? cmbSecurity->itemText(security) : Tr("IDS_WIFI_SECUNKNOWN");
    auto* item = new QTreeWidgetItem(
        {QString::fromStdString(ap.SSID), QString::fromStdString(ap.Signal), securityText});
    item->setToolTip(2, securityText);
    lstWiFi->addTopLevelItem(item);
    networks_.push_back(std::move(ap));
}

// ---- Rules of the form --------------------------------------------------------------------------------

void TfrmEsy_SetWIFI::SecurityRule() {
    const int s = cmbSecurity->currentIndex();
    const bool ctpFamily = family_ == dfCtp;
    // A CTP camera takes one key whatever the security: the share key field carries it.
    const bool wep = s == 1 && !ctpFamily;
    for (QWidget* w : std::initializer_list<QWidget*>{chkHex, lblHex, cmbSelKey, lblSelKey, cmbAuthMode, lblAuthMode,
                                                      chkShowWepKey})
        w->setVisible(wep);
    const bool shareKey = ctpFamily ? s >= 1 : s > 1;
    for (QWidget* w : std::initializer_list<QWidget*>{edtShareKey, lblShareKey, chkShowKey}) w->setVisible(shareKey);
    Label4->setVisible(securityByHand_);
    cmbSecurity->setVisible(securityByHand_);
    Label3->setVisible(securityByHand_ && !ctpFamily);
    cmbMode->setVisible(securityByHand_ && !ctpFamily);
    DefaultKeyRule();
}

void TfrmEsy_SetWIFI::DefaultKeyRule() {
    const bool wep = cmbSecurity->currentIndex() == 1 && family_ != dfCtp;
    const int k = cmbSelKey->currentIndex();
    for (int i = 0; i < 4; ++i) {
        const bool on = wep && i == k;
        lblKey[static_cast<std::size_t>(i)]->setVisible(on);
        edtKey[static_cast<std::size_t>(i)]->setVisible(on);
        cmbHex[static_cast<std::size_t>(i)]->setVisible(on);
    }
}

void TfrmEsy_SetWIFI::UseWiFiClicked() {
    cmbSecurity->setEnabled(chkUseWiFi->isChecked());
    BitBtn2->setEnabled(true);
}

void TfrmEsy_SetWIFI::SsidEdited() {
    // A name typed by hand is no longer the picked network: its security is the user's to choose.
    if (selected_ >= 0 && edtSSID->text().trimmed().toStdString() == networks_[static_cast<std::size_t>(selected_)].SSID)
        return;
    selected_ = -1;
    if (!securityByHand_) {
        securityByHand_ = true;
        SecurityRule();
    }
    BitBtn2->setEnabled(true);
}

void TfrmEsy_SetWIFI::SelectNetwork(int index) {
    const TDevInfo* cam = Main()->CurrentCamera();
    if (!cam || index < 0 || index >= static_cast<int>(networks_.size()) || cam->Mac != scanMac_) return;
    selected_ = index;
    const TWiFi& ap = networks_[static_cast<std::size_t>(index)];
    if (family_ != dfCgi && ap.Security == 6) return; // a network the camera cannot join
    edtSSID->setText(QString::fromStdString(ap.SSID));
    if (family_ == dfCgi) edtShareKey->clear();
    const int security = ap.Security && *ap.Security >= 0 && *ap.Security <= 5 ? *ap.Security : -1;
    const int mode = family_ == dfCtp ? 0 : (ap.Mode && *ap.Mode >= 0 && *ap.Mode <= 1 ? *ap.Mode : -1);
    // What the camera did not say is chosen by the user, never taken from another entry.
    securityByHand_ = security < 0 || mode < 0;
    cmbSecurity->setCurrentIndex(security);
    cmbMode->setCurrentIndex(mode);
    cmbAuthMode->setCurrentIndex(0);
    chkHex->setCurrentIndex(0);
    cmbSelKey->setCurrentIndex(0);
    for (QComboBox* c : cmbHex) c->setCurrentIndex(0);
    SecurityRule();
    BitBtn2->setEnabled(true);
}

// ---- Scan -----------------------------------------------------------------------------------------------

bool TfrmEsy_SetWIFI::Scan() {
    lastScanUnreachable_ = false;
    TfrmMain& m = *Main();
    const TDevInfo* found = m.CurrentCamera();
    if (!found) return false;
    const TDevInfo cam = *found;
    const int generation = generation_;
    ClearList();
    state_ = State::Scanning;

    struct TOutcome {
        TFail fail = TFail::None;
        std::vector<TWiFi> list;
    };
    TOutcome out;
    const TAccount account = AccountOf(m);
    if (cam.Family == dfCgi) {
        const cgi::TCgiTarget target = cgi::CgiTarget(cam, account.user, account.password);
        cgi::TCgiCamera& client = m.Cgi();
        out = RunWithoutFreezing(this, [&client, target] {
            TOutcome o;
            cgi::TCgiScanResult r = client.ScanWifi(target);
            o.fail = Classify(r);
            for (const cgi::TWiFiRecord& ap : r.AccessPoints) {
                if (ap.ApSsid.empty()) continue; // announced, but the answer had nothing for it
                o.list.push_back({ap.ApSsid, ap.ApSignal, ap.ApSecurity, ap.ApMode});
            }
            return o;
        });
    } else if (cam.Family == dfCtp) {
        ctp::TCtpPool& pool = m.CtpPool();
        out = RunWithoutFreezing(this, [&pool, cam, account] {
            TOutcome o;
            ctp::TCtpSession session = pool.GetSession(cam.IP, cam.HttpPort);
            if (!session) return TOutcome{TFail::NoConnection, {}};
            if (ctp::TCtpStatus s = ctp::Login(*session, account.user, account.password); s != ctp::TCtpStatus::Ok)
                return TOutcome{ClassifyCtp(s, true), {}};
            std::vector<ctp::TWiFi2> aps;
            const ctp::TCtpStatus s = ctp::ScanWifiCtp(*session, aps);
            if (s != ctp::TCtpStatus::Ok && s != ctp::TCtpStatus::NoData) o.fail = ClassifyCtp(s, false);
            for (const ctp::TWiFi2& ap : aps) {
                TWiFi w{ap.Ssid, ap.Signal.empty() ? std::string() : ap.Signal + "%", CtpSecurityIndex(ap), 0};
                if (ap.ScanField3 == 6) w.Security = 6;
                o.list.push_back(std::move(w));
            }
            return o;
        });
    } else if (!account.Safe()) {
        out.fail = TFail::UnsafeAccount;
    } else {
        const std::string lan = TfrmMain::CameraLanUrl(cam).toStdString();
        const bool binary = cam.Family == dfBinary;
        const std::string start =
            lan + (binary ? "/cgi-bin/wifi_scan.cgi?loginuse=" + account.user + "&loginpas=" + account.password
                          : "/wifi_scan.cgi?user=" + account.user + "&pwd=" + account.password) +
            "&next_url=wireless.htm";
        const std::string result =
            lan + "/get_wifi_scan_result.cgi?user=" + account.user + "&pwd=" + account.password;
        out = RunWithoutFreezing(this, [account, start, result, binary] {
            TOutcome o;
            o.fail = Classify(http::HttpGetText(start, kRequestMs, account.user, account.password));
            if (o.fail != TFail::None) return o;
            // MO_I cameras are asked twice before they scan.
            if (!binary) http::HttpGetText(start, kRequestMs, account.user, account.password);
            http::HttpResult r = http::HttpGetText(result, kRequestMs, account.user, account.password);
            o.fail = Classify(r);
            if (o.fail == TFail::None) o.list = ParseWifiScanAnswer(r.body);
            return o;
        });
    }
    state_ = State::Idle;
    if (generation != generation_) return false;
    scanMac_ = cam.Mac;
    for (TWiFi& ap : out.list) AddNetwork(std::move(ap));
    if (out.fail == TFail::None) return true;
    Report(static_cast<int>(out.fail), false);
    lastScanUnreachable_ = out.fail != TFail::Refused;
    return false;
}

// ---- Load -----------------------------------------------------------------------------------------------

bool TfrmEsy_SetWIFI::LoadSettings() {
    TfrmMain& m = *Main();
    const TDevInfo* found = m.CurrentCamera();
    if (!found) return false;
    const TDevInfo cam = *found;
    const int generation = generation_;
    const TAccount account = AccountOf(m);
    state_ = State::Loading;
    auto fail = [this](TFail f) {
        Report(static_cast<int>(f), false);
        return false;
    };

    if (cam.Family == dfCtp) {
        Label1->hide();
        chkUseWiFi->hide();
        struct TOutcome {
            TFail fail = TFail::None;
            ctp::TDEVWiFi config;
        };
        ctp::TCtpPool& pool = m.CtpPool();
        TOutcome out = RunWithoutFreezing(this, [&pool, cam, account] {
            ctp::TCtpSession session = pool.GetSession(cam.IP, cam.HttpPort);
            if (!session) return TOutcome{TFail::NoConnection, {}};
            if (ctp::TCtpStatus s = ctp::Login(*session, account.user, account.password); s != ctp::TCtpStatus::Ok)
                return TOutcome{ClassifyCtp(s, true), {}};
            TOutcome o;
            const ctp::TCtpStatus s = ctp::GetWifiConfig(*session, o.config);
            // A refused read is a camera that cannot be asked: "cannot connect".
            if (s != ctp::TCtpStatus::Ok) o.fail = TFail::NoConnection;
            return o;
        });
        state_ = State::Idle;
        if (generation != generation_) return false;
        if (out.fail != TFail::None) return fail(out.fail);
        const QString ssid = QString::fromStdString(out.config.WifiSsid);
        selected_ = -1;
        for (std::size_t i = 0; i < networks_.size(); ++i)
            if (networks_[i].SSID == out.config.WifiSsid && !ssid.isEmpty()) {
                selected_ = static_cast<int>(i);
                break;
            }
        // The security shown is the one the camera's network has now: from the list entry when the
        // network is in range, else from the camera's own settings.
        std::optional<int> security = CtpSecurityIndex(out.config);
        if (selected_ >= 0) {
            const std::optional<int> listed = networks_[static_cast<std::size_t>(selected_)].Security;
            if (listed && *listed >= 0 && *listed <= 5) security = listed;
        }
        chkUseWiFi->setChecked(out.config.WifiOn == 1);
        cmbSecurity->setEnabled(true); // the page turns the camera's wireless on when it writes
        edtSSID->setText(ssid);
        edtSSID->setReadOnly(true);
        edtShareKey->setText(QString::fromStdString(out.config.WifiKey));
        securityByHand_ = !security || *security < 0;
        cmbSecurity->setCurrentIndex(security.value_or(-1));
        cmbMode->setCurrentIndex(0);
        SecurityRule();
        return true;
    }

    if (cam.Family == dfCgi) {
        const cgi::TCgiTarget target = cgi::CgiTarget(cam, account.user, account.password);
        cgi::TCgiCamera& client = m.Cgi();
        // Read again on every showing: the camera's settings may have changed since the last one.
        cgi::TCgiWifiResult r = RunWithoutFreezing(this, [&client, target] { return client.GetWifiParams(target, true); });
        state_ = State::Idle;
        if (generation != generation_) return false;
        if (!r.Ok()) return fail(Classify(r));
        const cgi::TCgiWifiParams& p = r.Params;
        chkUseWiFi->setChecked(p.WifiEnable == 1);
        UseWiFiClicked();
        selected_ = -1;
        for (std::size_t i = 0; i < networks_.size(); ++i)
            if (networks_[i].SSID == p.WifiSsid) {
                selected_ = static_cast<int>(i);
                break;
            }
        if (selected_ < 0) return false;
        edtSSID->setText(QString::fromStdString(p.WifiSsid));
        edtShareKey->setText(QString::fromStdString(p.WifiWpaPsk));
        cmbSecurity->setCurrentIndex(p.WifiEncrypt >= 0 && p.WifiEncrypt <= 5 ? p.WifiEncrypt : -1);
        cmbMode->setCurrentIndex(p.WifiMode >= 0 && p.WifiMode <= 1 ? p.WifiMode : -1);
        cmbAuthMode->setCurrentIndex(std::clamp(p.WifiAuthType, 0, 1));
        chkHex->setCurrentIndex(std::clamp(p.WifiKeyFormat, 0, 1));
        cmbSelKey->setCurrentIndex(std::clamp(p.WifiDefKey, 0, 3));
        const std::string* keys[] = {&p.WifiKey1, &p.WifiKey2, &p.WifiKey3, &p.WifiKey4};
        const int bits[] = {p.WifiKey1Bits, p.WifiKey2Bits, p.WifiKey3Bits, p.WifiKey4Bits};
        for (std::size_t i = 0; i < 4; ++i) {
            edtKey[i]->setText(QString::fromStdString(*keys[i]));
            cmbHex[i]->setCurrentIndex(std::clamp(bits[i], 0, 1));
        }
        securityByHand_ = cmbSecurity->currentIndex() < 0 || cmbMode->currentIndex() < 0;
        SecurityRule();
        return true;
    }

    if (!account.Safe()) {
        state_ = State::Idle;
        return fail(TFail::UnsafeAccount);
    }
    const std::string url = TfrmMain::CameraLanUrl(cam).toStdString() + "/get_params.cgi?user=" + account.user +
                            "&pwd=" + account.password;
    http::HttpResult r =
        RunWithoutFreezing(this, [url, account] { return http::HttpGetText(url, kRequestMs, account.user, account.password); });
    state_ = State::Idle;
    if (generation != generation_) return false;
    if (TFail f = Classify(r); f != TFail::None) return fail(f);
    if (!cgi::IsCgiAnswer(r.body)) return false;
    auto text = [&](const char* name) { return QString::fromStdString(cgi::CgiValue(r.body, name).value_or("")); };
    auto number = [&](const char* name) { return cgi::CgiInt(r.body, name).value_or(0); };
    auto index = [](int v, int last) { return v >= 0 && v <= last ? v : -1; };
    chkUseWiFi->setChecked(number("wifi_enable") == 1);
    UseWiFiClicked();
    edtSSID->setText(text("wifi_ssid"));
    cmbSecurity->setCurrentIndex(index(number("wifi_encrypt"), 5));
    cmbMode->setCurrentIndex(index(number("wifi_mode"), 1));
    edtShareKey->setText(text("wifi_wpa_psk"));
    cmbAuthMode->setCurrentIndex(std::clamp(number("wifi_authtype"), 0, 1));
    chkHex->setCurrentIndex(std::clamp(number("wifi_keyformat"), 0, 1));
    cmbSelKey->setCurrentIndex(std::clamp(number("wifi_defkey"), 0, 3));
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string n = "wifi_key" + std::to_string(i + 1);
        edtKey[i]->setText(text(n.c_str()));
        cmbHex[i]->setCurrentIndex(std::clamp(number((n + "_bits").c_str()), 0, 1));
    }
    securityByHand_ = cmbSecurity->currentIndex() < 0 || cmbMode->currentIndex() < 0;
    SecurityRule();
    return true;
}

// ---- Apply ------------------------------------------------------------------------------------------------

TWifiForm TfrmEsy_SetWIFI::ReadForm() const {
    TWifiForm f;
    f.Enable = family_ == dfCtp || chkUseWiFi->isChecked();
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

QString TfrmEsy_SetWIFI::FieldName(const std::string& field) const {
    QLabel* label = Label2;
    if (field == "wpa_psk") label = lblShareKey;
    for (std::size_t i = 0; i < 4; ++i)
        if (field == "key" + std::to_string(i + 1)) label = lblKey[i];
    return QString::fromStdString(StripColon(label->text()));
}

bool TfrmEsy_SetWIFI::CheckForm(const TWifiForm& form) {
    const TWifiFormCheck check = CheckWifiForm(family_, form);
    switch (check.Error) {
    case TWifiFormError::None: return true;
    case TWifiFormError::NoSsid: Message("IDS_WIFI_NOSSID", "IDS_ERROR", mbIconError); break;
    case TWifiFormError::SsidTooLong: Message("IDS_WIFI_SSIDTOOLONG", "IDS_ERROR", mbIconError); break;
    case TWifiFormError::UnsafeValue:
        MessageText(Tr("IDS_WIFI_UNSAFE").replace("%s", FieldName(check.Field)), "IDS_ERROR", mbIconError);
        break;
    case TWifiFormError::ChooseSecurity:
        securityByHand_ = true;
        SecurityRule();
        Message("IDS_WIFI_CHOOSESECURITY", "IDS_ERROR", mbIconError);
        break;
    case TWifiFormError::BadShareKey: Message("IDS_WIFI_BADSHAREKEY", "IDS_ERROR", mbIconError); break;
    case TWifiFormError::BadWepKey: Message("IDS_WIFI_BADWEPKEY", "IDS_ERROR", mbIconError); break;
    }
    return false;
}

void TfrmEsy_SetWIFI::Apply() {
    const TDevInfo* found = Main()->CurrentCamera();
    if (!found || state_ != State::Idle) return;
    const TDevInfo cam = *found;
    family_ = cam.Family;
    TWifiForm form = ReadForm();
    if (!CheckForm(form)) return;
    if (!form.Enable) {
        // Wireless off: the camera keeps these values but does not use them.
        form.Security = std::max(form.Security, 0);
        form.Mode = std::max(form.Mode, 0);
    }
    if (cam.Family == dfCtp) return ApplyCtp(cam, form);
    if (cam.Family == dfCgi) return ApplyCgi(cam, form);
    ApplyOwnCgi(cam, form);
}

void TfrmEsy_SetWIFI::ApplyCtp(const TDevInfo& cam, const TWifiForm& form) {
    // The security written is that of a network this camera saw in its latest scan, picked in the list.
    const bool picked = selected_ >= 0 && selected_ < static_cast<int>(networks_.size()) && scanMac_ == cam.Mac &&
                        networks_[static_cast<std::size_t>(selected_)].SSID == form.Ssid;
    if (!picked) {
        Message("IDS_WIFI_PICKNETWORK", "IDS_ERROR", mbIconError);
        return;
    }
    ctp::TDEVWiFi config;
    config.WifiOn = 1; // 1 is "on", as the camera reports it; the page is there to join the network
    config.WifiSsid = form.Ssid;
    config.WifiKey = form.Security == 0 ? std::string() : form.WpaPsk;
    std::tie(config.WifiAuthMode, config.WifiEncrypType) = CtpSecurityNames(form.Security);

    const TAccount account = AccountOf(*Main());
    ctp::TCtpPool& pool = Main()->CtpPool();
    struct TOutcome {
        TFail fail = TFail::None;
        bool restarting = false;
    };
    const int generation = generation_;
    state_ = State::Writing;
    TOutcome out = RunWithoutFreezing(this, [&pool, cam, account, config] {
        ctp::TCtpSession session = pool.GetSession(cam.IP, cam.HttpPort);
        if (!session) return TOutcome{TFail::NoConnection, false};
        ctp::TCtpStatus s = ctp::Login(*session, account.user, account.password);
        const bool loggedIn = s == ctp::TCtpStatus::Ok;
        if (loggedIn) s = ctp::SetWifiConfig(*session, config);
        if (s != ctp::TCtpStatus::Ok) {
            pool.ReleaseSession(session);
            return TOutcome{ClassifyCtp(s, !loggedIn), false};
        }
        // The connection goes back to the pool still logged in, so that the restart request, which
        // the camera takes only from a logged-in connection, is sent over it.
        session.Reset();
        return TOutcome{TFail::None, pool.RestartCamera(cam.IP, cam.HttpPort)};
    });
    state_ = State::Idle;
    if (generation != generation_) return;
    if (out.fail == TFail::None && !out.restarting) out.fail = TFail::NoConnection;
    if (out.fail == TFail::None) return WaitForCamera();
    Report(static_cast<int>(out.fail), true);
}

void TfrmEsy_SetWIFI::ApplyCgi(const TDevInfo& cam, const TWifiForm& form) {
    cgi::TCgiWifiParams p;
    p.WifiEnable = form.Enable ? 1 : 0;
    p.WifiSsid = form.Ssid;
    p.WifiWpaPsk = form.WpaPsk;
    p.WifiMode = form.Mode;
    p.WifiEncrypt = form.Security;
    p.WifiAuthType = form.AuthType;
    p.WifiKeyFormat = form.KeyFormat;
    p.WifiDefKey = form.DefKey;
    p.WifiKey1 = form.Keys[0];
    p.WifiKey2 = form.Keys[1];
    p.WifiKey3 = form.Keys[2];
    p.WifiKey4 = form.Keys[3];
    p.WifiKey1Bits = form.KeyBits[0];
    p.WifiKey2Bits = form.KeyBits[1];
    p.WifiKey3Bits = form.KeyBits[2];
    p.WifiKey4Bits = form.KeyBits[3];

    const TAccount account = AccountOf(*Main());
    const cgi::TCgiTarget target = cgi::CgiTarget(cam, account.user, account.password);
    cgi::TCgiCamera& client = Main()->Cgi();
    const int generation = generation_;
    state_ = State::Writing;
    const cgi::TCgiResult r = RunWithoutFreezing(this, [&client, target, p] { return client.SetWifi(target, p); });
    state_ = State::Idle;
    if (generation != generation_) return;
    if (r.Ok()) return WaitForCamera();
    if (r.Error == cgi::TCgiError::UnsafeValue && r.Field != "user" && r.Field != "pwd") {
        MessageText(Tr("IDS_WIFI_UNSAFE").replace("%s", FieldName(r.Field)), "IDS_ERROR", mbIconError);
        return;
    }
    Report(static_cast<int>(Classify(r)), true); // a failed restart request reads "cannot connect"
}

void TfrmEsy_SetWIFI::ApplyOwnCgi(const TDevInfo& cam, const TWifiForm& form) {
    const TAccount account = AccountOf(*Main());
    std::string refused;
    const std::optional<std::string> request = SetWifiRequest(cam.Family, account.user, account.password, form, &refused);
    if (!request) {
        if (refused == "user" || refused == "pwd")
            Report(static_cast<int>(TFail::UnsafeAccount), true);
        else
            MessageText(Tr("IDS_WIFI_UNSAFE").replace("%s", FieldName(refused)), "IDS_ERROR", mbIconError);
        return;
    }
    const std::string lan = TfrmMain::CameraLanUrl(cam).toStdString();
    const std::string url = lan + *request;
    const std::string reboot =
        lan + (cam.Family == dfBinary ? "/cgi-bin/reboot.cgi?next_url=reboot.htm" : "/reboot.cgi?next_url=reboot.htm");
    struct TOutcome {
        TFail write = TFail::None;
        TFail restart = TFail::None;
    };
    const int generation = generation_;
    state_ = State::Writing;
    const TOutcome out = RunWithoutFreezing(this, [url, reboot, account] {
        TOutcome o;
        http::HttpResult r = http::HttpGetText(url, kRequestMs, account.user, account.password);
        o.write = Classify(r);
        // The camera takes the settings when it says it must restart for them.
        if (o.write == TFail::None && r.body.find("reboot") == std::string::npos) o.write = TFail::Refused;
        if (o.write == TFail::None)
            o.restart = Classify(http::HttpGetText(reboot, kRequestMs, account.user, account.password));
        return o;
    });
    state_ = State::Idle;
    if (generation != generation_) return;
    if (out.write == TFail::None && out.restart == TFail::None) return WaitForCamera();
    // Settings taken but no restart: the camera could not be reached for it.
    Report(static_cast<int>(out.write == TFail::None ? TFail::NoConnection : out.write), true);
}

// ---- Waiting for the camera -----------------------------------------------------------------------

void TfrmEsy_SetWIFI::WaitForCamera() {
    TfrmMain& m = *Main();
    const QString mac = m.SelMac, ip = m.SelIP;
    state_ = State::Waiting;
    const int first = restartWait(kRestartSeconds, mac, ip, Tr("IDS_REMOVELAN"));
    state_ = State::Idle;
    switch (first) {
    case TfrmCountdown::crFound:
        // Found again proves the wireless connection only when the cable was out meanwhile.
        if (Message("IDS_WIFI_ASKUNPLUGGED", "IDS_CONFIRM", mbYesNo | mbIconQuestion | mbDefButton2) == idYes)
            lblOK->setText(Tr("IDS_SETWIFIOK"));
        else
            lblOK->setText(Tr("IDS_WIFI_NOTTESTED"));
        return;
    case TfrmCountdown::crCancelled: m.ShowPage("TfrmEsy_DevList"); return;
    default: break;
    }
    if (Message("IDS_SETWIFIFAIL", "IDS_ERROR", mbYesNo | mbIconError) != idYes) return;
    state_ = State::Waiting;
    const int second = restartWait(kRestartSeconds, mac, ip, Tr("IDS_PLUGLAN"));
    state_ = State::Idle;
    if (second == TfrmCountdown::crFound)
        lblOK->setText(Tr("IDS_WIFI_FOUNDCABLE")); // back over the cable: it did not join the network
    else if (second == TfrmCountdown::crTimedOut)
        Message("IDS_NOFOUND", "IDS_WARNING", mbOk | mbIconWarning);
}

bool TfrmEsy_SetWIFI::GoBack() {
    Main()->ShowPage("TfrmEsy_SetIP");
    return true;
}

bool TfrmEsy_SetWIFI::GoNext() {
    Main()->ShowPage("TfrmEsy_ChkDDNS");
    return true;
}

TfrmPageBase* NewSetWifiPage(TfrmMain* main) {
    return new TfrmEsy_SetWIFI(main);
}

} // namespace qm
