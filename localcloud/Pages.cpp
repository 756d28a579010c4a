#include "localcloud/Pages.h"

#include <ctime>

namespace pelloran::localcloud {

namespace {

constexpr const char* style = R"html(<style>
body { font-family: system-ui, sans-serif; margin: 2rem auto; max-width: 60rem; color: #222; }
h1 { font-weight: 600; }
form.sign-in { display: grid; gap: .6rem; max-width: 22rem; }
input, button { font: inherit; padding: .35rem .5rem; }
.error { color: #a00; font-weight: 600; }
.hint { color: #555; background: #f3f3f3; padding: .5rem .75rem; border-radius: 4px; }
table { border-collapse: collapse; width: 100%; margin: 1rem 0; }
th, td { text-align: left; padding: .3rem .6rem; border-bottom: 1px solid #ddd; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.state-pending { color: #a60; } .state-deleting { color: #888; text-decoration: line-through; }
</style>)html";

std::string formatTime(std::int64_t ms) {
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buffer;
}

}  // namespace

std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string signInPage(const std::string& error, const std::string& demoHint,
                       const std::string& email) {
    std::string html =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Sign in – Pelloran</title>";
    html += style;
    html += "</head><body><h1>Sign in to Pelloran</h1>";
    if (!error.empty()) html += "<p class=\"error\" id=\"error\">" + escapeHtml(error) + "</p>";
    html += R"html(<form class="sign-in" method="post" action="/sign-in">
<label>E-mail <input type="email" name="email" autocomplete="username" required value=")html" +
            escapeHtml(email) + R"html("></label>
<label>Password <input type="password" name="password" autocomplete="current-password" required></label>
<button type="submit">Sign in</button>
</form>)html";
    if (!demoHint.empty()) html += "<p class=\"hint\">" + escapeHtml(demoHint) + "</p>";
    html += "</body></html>";
    return html;
}

std::string cloudDrivePage(const User& user, const std::vector<FileRecord>& files) {
    std::string html =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Cloud drive – Pelloran</title>";
    html += style;
    html += "</head><body><h1 id=\"cloud-files\">Cloud drive</h1><p>Signed in as <b>" +
            escapeHtml(user.email) + "</b>" + (user.verified ? "" : " (e-mail not verified)") +
            ". <button id=\"sign-out\">Sign out</button></p>";
    html += R"html(<form id="upload"><input type="file" id="file" required>
<input type="text" id="path" placeholder="path in the cloud (default: the file's name)" size="40">
<button type="submit">Upload</button> <span id="message" class="error"></span></form>)html";
    html +=
        "<table><thead><tr><th>Path</th><th>Size</th><th>State</th><th>Created</th><th></th>"
        "</tr></thead><tbody>";
    if (files.empty()) html += "<tr><td colspan=\"5\">No files yet.</td></tr>";
    for (const auto& f : files) {
        html += "<tr><td>" + escapeHtml(f.path) + "</td><td class=\"num\">" +
                std::to_string(f.bytes) + "</td><td class=\"state-" + escapeHtml(f.state) + "\">" +
                escapeHtml(f.state) + "</td><td>" + formatTime(f.createdMs) + "</td><td>";
        if (f.state != "deleting")
            html += "<button class=\"remove\" data-id=\"" + escapeHtml(f.id) + "\">Remove</button>";
        html += "</td></tr>";
    }
    html += "</tbody></table>";
    html += R"html(<script>
const message = document.getElementById('message');
async function post(url, body, headers) {
  const r = await fetch(url, {method: 'POST', body, headers, credentials: 'same-origin'});
  if (!r.ok) {
    let text = r.status + ' ' + r.statusText;
    try { text = (await r.json()).error || text; } catch (e) {}
    throw new Error(text);
  }
}
document.getElementById('upload').addEventListener('submit', async (e) => {
  e.preventDefault();
  const file = document.getElementById('file').files[0];
  if (!file) return;
  const path = document.getElementById('path').value || file.name;
  try {
    await post('/app/upload?path=' + encodeURIComponent(path), file,
               {'idempotency-key': crypto.randomUUID(), 'Content-Type': 'application/octet-stream'});
    location.reload();
  } catch (err) { message.textContent = err.message; }
});
for (const b of document.querySelectorAll('button.remove')) {
  b.addEventListener('click', async () => {
    try { await post('/app/files/' + b.dataset.id + '/remove', '{}', {'Content-Type': 'application/json'}); location.reload(); }
    catch (err) { message.textContent = err.message; }
  });
}
document.getElementById('sign-out').addEventListener('click', async () => {
  try { await post('/app/sign-out', '{}', {'Content-Type': 'application/json'}); } catch (e) {}
  location.href = '/sign-in';
});
</script></body></html>)html";
    return html;
}

}  // namespace pelloran::localcloud
