#pragma once
// What the cameras of the HTTP families (CGI, MO_I, binary) answer on their HTTP port. One request
// per connection; every answer closes it ("Connection: close").
//
// Paths, by family (G: GET, P: POST of a multipart/form-data upload):
//   every family   G "/" (a small page), G "/get_status.cgi", G "/get_params.cgi"
//   CGI, MO_I      G "/wifi_scan.cgi", "/get_wifi_scan_result.cgi", "/set_wifi.cgi", "/reboot.cgi",
//                  "/set_ddns.cgi"; P "/upgrade_firmware.cgi", "/upgrade_htmls.cgi"
//   CGI            G "/get_factory_param.cgi"
//   binary         G "/cgi-bin/wifi_scan.cgi", "/get_wifi_scan_result.cgi", "/cgi-bin/set_wifi.cgi",
//                  "/cgi-bin/reboot.cgi"; P "/cgi-bin/upgrade_firmware.cgi", "/cgi-bin/upgrade_htmls.cgi"
// Runs of "/" count as one. Another path gets 404, another method 405.
//
// Account: "/" and "/get_status.cgi" are open. Every other path wants the camera's account, given
// as query pairs "user"/"pwd" or "loginuse"/"loginpas" (for "/set_ddns.cgi", where "user" and "pwd"
// are the DDNS account: "loginuse"/"loginpas", and "cam_user"/"cam_pwd" for MO_I) and/or as
// "Authorization: Basic". Every account given must be the camera's and at least one must be given;
// otherwise 401 with the body "401 Unauthorized: Auth Failed\r\n" (it holds none of "var", "ok",
// "reboot" that the program looks for in answers, and holds "Auth Failed" and "Una").
//
// Answers are "var name=value;\r\n" statements; texts stand in double quotes for CGI cameras and in
// single quotes for MO_I and binary cameras, numbers without quotes (every value is sent as the
// camera stores it). An action ("/wifi_scan.cgi", "/set_wifi.cgi", "/reboot.cgi", "/set_ddns.cgi",
// an upload) answers "var result=\"ok\";\r\n" first. "/set_wifi.cgi" and "/set_ddns.cgi" store the
// values their query names; "/set_wifi.cgi" adds "var reboot_required=1;\r\n" (the camera takes them
// with a restart). "/reboot.cgi", "/set_ddns.cgi" with "restart_dyndns=1" and an upload restart the
// camera once answered. A request the camera cannot read gets 400, an upload that is not a
// multipart form with a "file" part 400.

#include "camsim/Family.h"

#include <atomic>
#include <string>
#include <string_view>

namespace qm::camsim {

struct HttpCounters {
    std::atomic<long> requests{0}; // every request answered
    std::atomic<long> denied{0};   // of these, answered 401
    std::atomic<long> uploads{0};  // uploads taken
};

// The answer of the camera request.mac of this family (Family::Cgi, MoI or Binary).
TcpReply ServeCameraHttp(Family family, const TcpRequest& request, ModuleContext& context,
                         HttpCounters& counters);

// " <family>.http=N <family>.denied=N <family>.uploads=N".
std::string HttpStats(Family family, const HttpCounters& counters);

} // namespace qm::camsim
