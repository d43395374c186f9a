#include "serve/controls_page.h"

namespace glimpy::serve {

// Every name and text goes in as textContent or an attribute's value, never
// as markup. After each setting the list is built again from the answer,
// since a switch may make other controls inactive or active.
const char kControlsPagePart[] = R"part(
<style>
#controls h2 { font-size: 1em; margin: 1em 0 0.3em; }
#control-list { display: grid; grid-template-columns: max-content 20em max-content; gap: 0.3em 0.8em; align-items: center; }
#control-list .inactive { color: #888; }
#control-status { color: #555; font-size: 0.9em; min-height: 1.2em; }
</style>
<section id="controls">
<h2>Camera controls</h2>
<div id="control-list"></div>
<p id="control-status"></p>
</section>
<script>
"use strict";
(() => {
  const list = document.getElementById("control-list");
  const status = document.getElementById("control-status");
  async function set(name, value) {
    const body = new URLSearchParams();
    body.append(name, String(value));
    try {
      const reply = await fetch("controls", { method: "POST", body });
      const result = await reply.json();
      status.textContent = result.error ? result.error : "Set " + result.set;
      if (result.controls) show(result.controls);
    } catch (e) {
      status.textContent = "No answer from serve: " + e;
    }
  }
  function entry(c) {
    const label = document.createElement("label");
    label.textContent = c.name;
    label.htmlFor = "control-" + c.name;
    const shown = document.createElement("span");
    let input;
    if (c.type === "menu") {
      input = document.createElement("select");
      for (const m of c.menu) {
        const option = document.createElement("option");
        option.value = String(m.value);
        option.textContent = m.name;
        input.appendChild(option);
      }
      input.value = String(c.value);
      input.addEventListener("change", () => set(c.name, input.value));
    } else {
      input = document.createElement("input");
      if (c.type === "boolean") {
        input.type = "checkbox";
        input.checked = c.value !== 0;
        input.addEventListener("change", () => set(c.name, input.checked ? 1 : 0));
      } else {
        input.type = "range";
        input.min = String(c.minimum);
        input.max = String(c.maximum);
        input.step = String(c.step);
        input.value = String(c.value);
        shown.textContent = String(c.value);
        input.addEventListener("input", () => { shown.textContent = input.value; });
        input.addEventListener("change", () => set(c.name, input.value));
      }
    }
    input.id = "control-" + c.name;
    input.disabled = c.inactive || c.read_only;
    if (c.inactive) shown.textContent += (shown.textContent ? " " : "") + "(inactive)";
    if (c.read_only) shown.textContent += (shown.textContent ? " " : "") + "(read-only)";
    for (const e of [label, input, shown]) {
      if (c.inactive) e.classList.add("inactive");
      list.appendChild(e);
    }
  }
  function show(controls) {
    list.replaceChildren();
    controls.forEach(entry);
  }
  async function load() {
    try {
      const reply = await fetch("controls");
      const result = await reply.json();
      if (result.controls) {
        show(result.controls);
        status.textContent = "";
        return;
      }
      status.textContent = result.error || "";
    } catch (e) {
      status.textContent = "No answer from serve: " + e;
    }
    setTimeout(load, 2000);
  }
  load();
})();
</script>
)part";

}  // namespace glimpy::serve
