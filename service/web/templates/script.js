// The script the web interface's pages share: reading the values the service put into a page,
// posting forms with the session's token and the tab's secret, and the task-properties form.
var page = (function () {
  // The sign-in hands this tab its secret in the address's fragment, which no request carries. It
  // moves into the tab's own storage, which no page of another origin can read, and leaves the
  // address (and so the history).
  var secretKey = "qm_tab_secret";
  var handedOver = /^#tab_secret=([0-9a-f]+)$/.exec(window.location.hash);
  if (handedOver) {
    window.sessionStorage.setItem(secretKey, handedOver[1]);
    window.history.replaceState(null, "", window.location.pathname + window.location.search);
  }
  function secret() { return window.sessionStorage.getItem(secretKey) || ""; }
  // Values travel as the text of hidden elements, where the service's escaping is enough.
  function value(name) {
    var found = document.querySelector('#page-data [data-var="' + name + '"]');
    return found ? found.textContent : "";
  }
  // A tab without the secret (opened by hand, or after the browser was closed) can only read:
  // its user signs in again to change anything.
  function mayChange() {
    if (secret()) return true;
    window.location.href = value("server_url") + "/signin";
    return false;
  }
  // Posts the pairs as a form the browser follows, with the session's token and the tab's secret
  // against forgery.
  function post(url, pairs) {
    if (!mayChange()) return;
    var form = document.createElement("form");
    form.method = "post";
    form.action = url;
    form.hidden = true;
    pairs.concat([["csrf_token", value("csrf_token")], ["tab_secret", secret()]]).forEach(function (pair) {
      var input = document.createElement("input");
      input.type = "hidden";
      input.name = pair[0];
      input.value = pair[1];
      form.appendChild(input);
    });
    document.body.appendChild(form);
    form.submit();
  }
  function signOut() {
    post(value("server_url") + "/signout", []);
    window.sessionStorage.removeItem(secretKey);
  }
  return { value: value, post: post, secret: secret, mayChange: mayChange, signOut: signOut };
})();

function taskPropertiesPage() {
  var base = page.value("server_url");
  var creating = page.value("creating_new_task") === "1";
  var ids = page.value("task_ids") ? page.value("task_ids").split(",") : [];
  var form = document.getElementById("task-form");
  var error = document.getElementById("form-error");
  var days = [["sun", "Sunday"], ["mon", "Monday"], ["tue", "Tuesday"], ["wed", "Wednesday"],
              ["thu", "Thursday"], ["fri", "Friday"], ["sat", "Saturday"]];

  function element(tag, attributes) {
    var made = document.createElement(tag);
    Object.keys(attributes).forEach(function (key) { made.setAttribute(key, attributes[key]); });
    return made;
  }
  function options(select, list) {
    list.forEach(function (entry) {
      var option = element("option", { value: entry });
      option.textContent = entry;
      select.appendChild(option);
    });
  }

  // One row per weekday: its start and its stop, each a flag and a time.
  var table = document.getElementById("days");
  days.forEach(function (day) {
    var row = table.insertRow();
    row.insertCell().textContent = day[1];
    ["", "_stop"].forEach(function (side) {
      var name = "schedule_" + day[0] + side;
      var group = "day-" + day[0] + side;
      row.insertCell().appendChild(element("input", { type: "checkbox", "data-field": name,
        "data-same": name + "_are_same", "data-group": group, "aria-label": day[1] + (side ? " stop" : " start") }));
      row.insertCell().appendChild(element("input", { type: "time", step: "1", "data-field": name + "_value",
        "data-same": name + "_are_same", "data-group": group }));
    });
  });
  // A limit filter: its flag, its number and its unit.
  document.querySelectorAll("[data-limit]").forEach(function (holder) {
    var name = holder.dataset.limit;
    var flag = element("input", { type: "checkbox", "data-field": name, "data-same": name + "_are_same", "data-group": name });
    holder.insertBefore(flag, holder.firstChild);
    holder.appendChild(element("input", { type: "number", min: "0", "data-field": name + "_value",
      "data-same": name + "_are_same", "data-group": name }));
    var unit = element("select", { "data-field": name + "_unit", "data-same": name + "_are_same", "data-group": name });
    options(unit, holder.dataset.units === "time" ? ["seconds", "minutes", "hours", "days"] : ["bytes", "kb", "mb", "gb"]);
    holder.appendChild(unit);
  });

  var fields = Array.prototype.slice.call(form.querySelectorAll("[data-field]"));
  fields.forEach(function (field) {
    var shown = page.value(field.dataset.show || field.dataset.field);
    if (field.type === "checkbox") field.checked = shown === "1";
    else if (shown !== "" || field.tagName !== "SELECT") field.value = shown;
    if (field.dataset.same && page.value(field.dataset.same) !== "1") {
      field.dataset.mixed = "1";
      field.classList.add("mixed");
    }
    field.addEventListener("change", function () { touch(field); });
    field.addEventListener("input", function () { touch(field); });
  });
  // Changing one value of a group posts the whole group, which the service reads together.
  function touch(field) {
    fields.forEach(function (other) {
      if (other === field || (field.dataset.group && other.dataset.group === field.dataset.group)) {
        other.dataset.dirty = "1";
        other.classList.remove("mixed");
      }
    });
  }
  function named(name) { return form.querySelector('[data-field="' + name + '"]'); }

  document.querySelectorAll(".new-only").forEach(function (item) { item.hidden = !creating; });
  document.querySelectorAll(".existing-only").forEach(function (item) { item.hidden = creating; });
  document.getElementById("type-text").textContent = page.value("task_type");
  named("task_from_value").readOnly = !creating;
  named("task_to_value").readOnly = !creating;
  document.getElementById("owner-mail").textContent = page.value("notifications_to_value");
  if (ids.length === 1) {
    document.getElementById("fact-last").textContent = page.value("task_last_start") || "never";
    document.getElementById("fact-next").textContent = page.value("task_next_start") || "not planned";
    document.getElementById("task-facts").hidden = false;
  }
  document.getElementById("cancel").href = base + "/";

  function show(text) {
    error.textContent = text;
    error.hidden = !text;
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    show("");
    if (!page.mayChange()) return;
    var name = named("task_custom_name_value");
    if (name.dataset.mixed && !name.dataset.dirty) {
      show("The selected tasks have different names. Give them one name to save their settings together.");
      return;
    }
    var check = new URLSearchParams();
    check.append("action", creating ? "create" : "edit");
    check.append("cc", named("notifications_cc_value").value);
    check.append("from", named("task_from_value").value);
    check.append("to", named("task_to_value").value);
    check.append("task_ids", ids.join(","));
    check.append("csrf_token", page.value("csrf_token"));
    check.append("tab_secret", page.secret());
    // The service reads a body as a form only under exactly this type, without the "; charset=UTF-8"
    // a URLSearchParams body would add, so the text goes with the type spelled out.
    fetch(base + "/validate", { method: "POST", body: check.toString(), credentials: "same-origin",
                                headers: { "Content-Type": "application/x-www-form-urlencoded" } })
      .then(function (answer) { return answer.text(); })
      .then(function (text) {
        var verdict;
        try { verdict = JSON.parse(text); } catch (e) { verdict = null; }
        if (!verdict) { show("The service did not check the form. Try again."); return; }
        if (!verdict.result) { show(verdict.description || "The form cannot be saved."); return; }
        if (verdict.inprogress &&
            !window.confirm("A selected task is running. It will be stopped to save the changes. Go on?")) return;
        var pairs = ids.map(function (id) { return ["id", id]; });
        fields.forEach(function (field) {
          var key = field.dataset.field;
          if (!creating && (key === "sync_type" || key === "task_from_value" || key === "task_to_value")) return;
          if (field.dataset.mixed && !field.dataset.dirty) return;
          pairs.push([key, field.type === "checkbox" ? (field.checked ? "true" : "false") : field.value]);
        });
        page.post(base + (creating ? "/createnewtask" : "/editsave"), pairs);
      })
      .catch(function () { show("The service could not be reached."); });
  });
}
