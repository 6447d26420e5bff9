"use strict";
// Sorting, filtering and rebasing report.html's table. Texts from records are set with
// textContent only; the figures come from the page's JSON, made by benchlib.page.
(function () {
  const data = JSON.parse(document.getElementById("data").textContent);
  const table = document.getElementById("rows");
  const controls = document.getElementById("controls");
  const byIndex = new Map(data.rows.map(function (row) { return [row.index, row]; }));
  const bodies = Array.from(table.tBodies);
  let baseline = null;
  let sortKey = "index";
  let ascending = true;

  function element(name, properties, children) {
    const made = document.createElement(name);
    Object.keys(properties || {}).forEach(function (key) { made[key] = properties[key]; });
    (children || []).forEach(function (child) { made.append(child); });
    return made;
  }

  function row(body) { return byIndex.get(Number(body.dataset.row)); }

  // stats.ratio(): the ratio of the medians, and of the intervals at its coverage, the low end
  // of one over the high end of the other; none where either row lacks an interval.
  function ratio(ours, theirs) {
    const shown = ours.median / theirs.median;
    const a = ours.ratio_interval;
    const b = theirs.ratio_interval;
    if (a === null || b === null || b[0] <= 0) return [shown, null];
    return [shown, [a[0] / b[1], a[1] / b[0]]];
  }

  function versus(body) {
    const ours = row(body);
    const cell = body.querySelector("td.versus");
    cell.className = "versus num";
    ["ratio", "low", "high", "verdict"].forEach(function (name) { delete cell.dataset[name]; });
    if (baseline === null) { cell.textContent = "-"; return; }
    const theirs = byIndex.get(baseline);
    let said;
    let verdict;
    if (ours === theirs) {
      said = "baseline";
      verdict = "baseline";
    } else if (ours.n !== theirs.n) {
      said = "other n: not compared";
      verdict = "not compared";
    } else if (ours.emulated !== theirs.emulated) {
      // an emulator's time measures the emulator: never set against a native one
      said = (ours.emulated ? "emulated" : "native") + ", the baseline " + (theirs.emulated ? "emulated" : "native")
        + ": not compared";
      verdict = "not compared";
    } else if (ours.median <= 0 || theirs.median <= 0) {
      said = "too short to time: not compared";
      verdict = "not compared";
    } else {
      const [shown, interval] = ratio(ours, theirs);
      cell.dataset.ratio = String(shown);
      if (interval === null) {
        verdict = "cannot be told apart";
        said = shown.toFixed(3) + " (too few runs for an interval): " + verdict;
      } else {
        cell.dataset.low = String(interval[0]);
        cell.dataset.high = String(interval[1]);
        verdict = interval[0] <= 1 && 1 <= interval[1] ? "cannot be told apart"
          : interval[1] < 1 ? "faster" : "slower";
        said = shown.toFixed(3) + " (" + interval[0].toFixed(3) + " to " + interval[1].toFixed(3) + "): " + verdict;
      }
    }
    cell.dataset.verdict = verdict;
    if (verdict === "faster" || verdict === "slower") cell.classList.add(verdict);
    cell.textContent = said;
  }

  function sortValue(body) {
    if (sortKey === "versus") {
      const shown = body.querySelector("td.versus").dataset.ratio;
      return shown === undefined ? null : Number(shown);
    }
    const value = row(body)[sortKey];
    return Array.isArray(value) ? value.join(", ") : value;
  }

  function sort() {
    const sign = ascending ? 1 : -1;
    const keyed = bodies.map(function (body) { return [sortValue(body), row(body).index, body]; });
    keyed.sort(function (a, b) {
      if (a[0] === b[0]) return a[1] - b[1];
      if (a[0] === null || a[0] === undefined) return 1;  // rows without the figure go last either way
      if (b[0] === null || b[0] === undefined) return -1;
      if (typeof a[0] === "number") return sign * (a[0] - b[0]);
      return sign * String(a[0]).localeCompare(String(b[0]));
    });
    keyed.forEach(function (entry) { table.append(entry[2]); });
    Array.from(table.tHead.rows[0].cells).forEach(function (cell, column) {
      const key = data.columns[column][1];
      cell.setAttribute("aria-sort", key === sortKey ? (ascending ? "ascending" : "descending") : "none");
    });
  }

  const filters = {};
  function choice(label, key, values) {
    const select = element("select", { id: key }, [element("option", { value: "", textContent: "all" })]);
    values.forEach(function (value) { select.append(element("option", { value: value, textContent: value })); });
    select.addEventListener("change", filter);
    filters[key] = select;
    controls.append(element("label", {}, [label + " ", select]));
  }

  function distinct(pick) {
    const seen = new Set();
    data.rows.forEach(function (item) { [].concat(pick(item)).forEach(function (value) { seen.add(value); }); });
    return Array.from(seen).sort();
  }

  const search = element("input", { id: "search", type: "search", placeholder: "machine, core, CPU, file..." });
  function filter() {
    const words = search.value.toLowerCase().split(/\s+/).filter(Boolean);
    bodies.forEach(function (body) {
      const item = row(body);
      const haystack = [item.machine, item.core, item.deliverable, item.host, item.file, item.cpu_model, "n=" + item.n]
        .concat(item.shown).filter(function (value) { return value !== null; }).join(" ").toLowerCase();
      body.hidden = !((!filters.machine.value || item.machine === filters.machine.value)
        && (!filters.deliverable.value || item.deliverable === filters.deliverable.value)
        && (!filters.core.value || item.core === filters.core.value)
        && (!filters.flag.value || (filters.flag.value === "no flags" ? item.flags.length === 0
          : item.flags.includes(filters.flag.value)))
        && words.every(function (word) { return haystack.includes(word); }));
    });
  }

  choice("Machine", "machine", distinct(function (item) { return item.machine; }));
  choice("Deliverable", "deliverable", distinct(function (item) { return item.deliverable; }));
  choice("Core", "core", distinct(function (item) { return item.core; }));
  choice("Flag", "flag", ["no flags"].concat(distinct(function (item) { return item.flags; })));
  search.addEventListener("input", filter);
  controls.append(element("label", {}, ["Search ", search]));
  const clear = element("button", { type: "button", id: "clear-baseline", textContent: "no baseline" });
  clear.addEventListener("click", function () { choose(null); });
  controls.append(clear);
  controls.hidden = false;

  function choose(index) {
    baseline = index;
    bodies.forEach(function (body) {
      body.classList.toggle("baseline", row(body).index === index);
      versus(body);
    });
    if (sortKey === "versus") sort();
  }

  bodies.forEach(function (body) {
    const button = element("button", { type: "button", className: "baseline", textContent: "baseline" });
    button.title = "compare every row with this one";
    button.addEventListener("click", function () { choose(row(body).index); });
    body.rows[0].cells[0].append(" ", button);
    versus(body);
  });

  Array.from(table.tHead.rows[0].cells).forEach(function (cell, column) {
    const key = data.columns[column][1];
    const button = element("button", { type: "button", textContent: cell.textContent, title: "sort by this column" });
    button.addEventListener("click", function () {
      ascending = key === sortKey ? !ascending : true;
      sortKey = key;
      sort();
    });
    cell.textContent = "";
    cell.append(button);
  });
  sort();
})();
