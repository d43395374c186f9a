/*
 * Builds the browser page as one string: a fixed head and body with markers, which ServePage
 * replaces with the caption, the picture size and the controls part. In the browser, the script
 * asks for the stream again after an error, posts snapshot requests and fetches the state,
 * starting the next wait only when an answer or a failure is in. Its addresses are relative, so
 * they go to the server the page came from.
 */
#include "serve/serve_page.h"

#include "platform/box_text.h"
#include "serve/controls_page.h"

namespace glimpy::serve {

namespace {

// Escaping char by char works on UTF-8, as these four ASCII characters never occur inside a longer
// sequence. The apostrophe is left as it is, so the result fits element text and double-quoted
// attributes, not single-quoted ones.
std::string HtmlText(const std::string& text) {
    std::string out;
    for (char c : platform::BoxTextUtf8(text)) {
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
            default:
                out += c;
        }
    }
    return out;
}

// The answer is put in with textContent, never as markup; the stream is
// asked for again after an error (serve going away and coming back), and
// the state line says when the camera is gone.
const char kBody[] = R"(
<style>
body { font-family: sans-serif; margin: 1em; background: #f2f2f2; color: #1a1a1a; }
h1 { font-size: 1.2em; margin: 0 0 0.5em; }
#live { display: block; max-width: 100%; height: auto; background: #000; }
#answer { white-space: pre-wrap; background: #fff; border: 1px solid #bbb; padding: 0.5em; min-height: 1.2em; }
#state { color: #555; font-size: 0.9em; }
</style>
</head>
<body>
<h1>@CAPTION@</h1>
<img id="live" src="stream" width="@W@" height="@H@" alt="the camera's live picture">
<p><button id="snapshot" type="button">Snapshot</button> <span id="status"></span></p>
<pre id="answer"></pre>
<p id="state"></p>
<script>
"use strict";
const live = document.getElementById("live");
const button = document.getElementById("snapshot");
const status = document.getElementById("status");
const answer = document.getElementById("answer");
const state = document.getElementById("state");
live.addEventListener("error", () => {
  setTimeout(() => { live.src = "stream?" + Date.now(); }, 2000);
});
button.addEventListener("click", async () => {
  button.disabled = true;
  status.textContent = "Taking a snapshot...";
  try {
    const reply = await fetch("snapshot", { method: "POST" });
    const result = await reply.json();
    if (result.error) {
      status.textContent = result.error;
    } else {
      status.textContent = result.files.map(f => f.name + " " + f.bytes + " bytes").join(", ");
    }
    answer.textContent = result.answer || "";
  } catch (e) {
    status.textContent = "No answer from serve: " + e;
  }
  button.disabled = false;
});
async function poll() {
  try {
    const s = await (await fetch("state")).json();
    let text = "Camera " + s.camera + ": " + s.frames.shown + " frames shown, " + s.frames.damaged +
               " damaged or rejected, " + s.clients + " clients.";
    if (s.camera !== "streaming" && s.last_failure) text += " " + s.last_failure;
    state.textContent = text;
  } catch (e) {
    state.textContent = "serve does not answer.";
  }
  setTimeout(poll, 2000);
}
poll();
</script>
@CONTROLS@
</body>
</html>
)";

// The search goes on after the inserted text, so a replacement that contains the marker is not
// replaced again. from must not be empty: it would match everywhere and the loop would not end.
void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
    for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
        s->replace(at, from.size(), to);
}

}  // namespace

// Everything not named here is refused by default-src. The script and styles stand in the page
// itself and need 'unsafe-inline'; the picture and the fetches need 'self'. A page part that loads
// anything else needs its own entry.
const char kPagePolicy[] =
    "default-src 'none'; img-src 'self'; connect-src 'self'; script-src 'unsafe-inline'; "
    "style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

std::string ServePage(const std::string& caption, unsigned width, unsigned height) {
    // The head is left open here, because kBody begins with the style element and closes it.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>@CAPTION@</title>";
    page += kBody;
    ReplaceAll(&page, "@CAPTION@", HtmlText(caption));
    ReplaceAll(&page, "@W@", std::to_string(width));
    ReplaceAll(&page, "@H@", std::to_string(height));
    // Put in last and unescaped, as it is markup; no later pass can change a marker-like text
    // within it.
    ReplaceAll(&page, "@CONTROLS@", kControlsPagePart);
    return page;
}

}  // namespace glimpy::serve
