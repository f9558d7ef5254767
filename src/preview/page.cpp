#include "preview/page.h"

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "support/strings.h"

namespace zeph::preview {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

// A page without a background of its own is drawn as a browser draws it, on white; the tool
// bar around it stays dark.
constexpr std::string_view kStyle =
    "*{margin:0;padding:0;box-sizing:border-box}"
    "body{background:#0a0a0f;font-family:-apple-system,BlinkMacSystemFont,sans-serif;overflow:hidden;height:100vh;"
    "display:flex;flex-direction:column}"
    "#toolbar{display:flex;flex-direction:row;align-items:center;gap:4px;padding:4px 8px;background:#1E1E26;"
    "border-bottom:1px solid #2a2a35;height:34px;flex-shrink:0;-webkit-app-region:drag}"
    "#toolbar button,#toolbar input{-webkit-app-region:no-drag}"
    "button{background:none;border:none;color:#888;cursor:pointer;width:26px;height:26px;display:flex;"
    "align-items:center;justify-content:center;border-radius:4px;font-size:13px}"
    "button:hover{background:#2a2a35;color:#fff}"
    "#url{flex:1;height:22px;border-radius:4px;border:1px solid #2a2a35;background:#0a0a0f;color:#e0e0e0;"
    "font-size:11px;padding:0 8px;outline:none;font-family:inherit}"
    "#url:focus{border-color:#26FE14}"
    ".sep{width:1px;height:16px;background:#2a2a35;flex-shrink:0}"
    ".device-btn{font-size:12px!important}"
    ".device-btn.active{background:rgba(38,254,20,0.15)!important;color:#26FE14!important}"
    "#frame-wrap{flex:1;display:flex;flex-direction:row;justify-content:center;overflow:auto;background:#0a0a0f}"
    "iframe{border:none;background:#fff;height:100%}"
    "iframe.device{border-radius:8px;margin:8px 0;box-shadow:0 0 30px rgba(0,0,0,0.5)}";

constexpr std::string_view kScript = R"JS(var frame=document.getElementById('frame');
var url=document.getElementById('url');
var wrap=document.getElementById('frame-wrap');
function navigate(){var u=url.value;if(!/^https?:\/\//.test(u))u='https://'+u;url.value=u;frame.src=u;}
function refresh(){frame.src=frame.src;}
function setDevice(w,btn){
document.querySelectorAll('.device-btn').forEach(function(b){b.classList.remove('active');});
btn.classList.add('active');
if(w===0){frame.style.width='100%';frame.style.maxWidth='none';frame.classList.remove('device');wrap.style.background='transparent';}
else{frame.style.width=w+'px';frame.style.maxWidth=w+'px';frame.classList.add('device');wrap.style.background='#0a0a0f';}
}
url.addEventListener('keydown',function(e){if(e.key==='Enter')navigate();});
try{frame.addEventListener('load',function(){try{var h=frame.contentWindow.location.href;if(h!=='about:blank')url.value=h;}catch(e){}});}catch(e){}
)JS";

}  // namespace

bool is_previewable_url(std::string_view url) {
    return starts_with_nocase(url, "http:") || starts_with_nocase(url, "https:") || url == "about:blank";
}

std::string escape_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string build_preview_html(std::string_view url) {
    std::string address = escape_attribute(url);
    std::string page;
    page += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n";
    page += "<div id=\"toolbar\">\n";
    page += "<button title=\"Refresh\" onclick=\"refresh()\">&#8635;</button>\n";
    page += "<input id=\"url\" value=\"" + address + "\">\n";
    page += "<div class=\"sep\"></div>\n";
    page += "<button class=\"device-btn active\" title=\"Full width\" onclick=\"setDevice(0, this)\">&#128421;</button>\n";
    page += "<button class=\"device-btn\" title=\"Tablet (768px)\" onclick=\"setDevice(768, this)\">&#128241;</button>\n";
    page += "<button class=\"device-btn\" title=\"Mobile (375px)\" onclick=\"setDevice(375, this)\">&#128242;</button>\n";
    page += "<div class=\"sep\"></div>\n";
    page += std::string("<button title=\"Close\" onclick=\"window.close();location.href='") + framework::kCloseWindowAddress +
            "'\" style=\"color:#555;font-size:16px\">&times;</button>\n";
    page += "</div>\n";
    page += "<div id=\"frame-wrap\"><iframe id=\"frame\" src=\"" + address + "\" style=\"width:100%\"></iframe></div>\n";
    page += "<script>\n";
    page += kScript;
    page += "</script>\n</body>\n</html>\n";
    return page;
}

std::string script_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

namespace {

// Blanks the frame `f`, then gives it `address` (a script expression) once 30 ms have passed and
// the blank page has loaded. The blank page's navigation starts only once the program has let it,
// on a busy machine after those 30 ms, and a navigation that starts then cancels the address.
std::string blank_then(std::string_view address) {
    return std::string("var blank=false,due=false;function go(){if(blank&&due)f.src=") + std::string(address) +
           ";}f.addEventListener('load',function l(){f.removeEventListener('load',l);blank=true;go();});"
           "f.src='about:blank';setTimeout(function(){due=true;go();},30);";
}

}  // namespace

std::string navigation_script(std::string_view url) {
    std::string u = script_string(url);
    return "(function(){var f=document.getElementById('frame');document.getElementById('url').value=" + u + ";" + blank_then(u) +
           "})();";
}

std::string reload_script() {
    return "(function(){var f=document.getElementById('frame');var u=document.getElementById('url').value;"
           "if(u&&u!=='about:blank'){" +
           blank_then("u") + "}})();";
}

}  // namespace zeph::preview
