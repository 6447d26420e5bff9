"use strict";
// Sorting, filtering, rebasing and paging report.html's table. Texts from records are set with
// textContent only; the figures come from the page's JSON, made by export.page. Every row is
// a tbody export.page wrote, in the table or, past the rows it draws there, in the inert
// template after it: only a page of rows is ever in the table, so that a page of ten thousand
// rows sorts and loads as fast as one of a hundred.
(function () {
  const data = JSON.parse(document.getElementById("data").textContent);
  const table = document.getElementById("rows");
  const controls = document.getElementById("controls");
  const more = document.getElementById("more-rows");
  const items = data.rows;
  const byIndex = new Map(items.map(function (item) { return [item.index, item]; }));
  const bodyOf = new Map();  // index: its tbody
  Array.from(table.tBodies).concat(more ? Array.from(more.content.children) : []).forEach(function (body) {
    bodyOf.set(Number(body.dataset.row), body);
  });
  const sizes = [50, 100, 500, 1000];
  let pageSize = 100;
  let first = 0;  // the place in order of the first row shown
  let order = items.slice();  // the rows the filters let through, sorted
  let baseline = null;
  let comparisons = new Map();  // index: its comparison with the baseline
  let sortKey = "index";
  let ascending = true;
  const prepared = new Set();  // the rows whose tbody has its baseline button

  function element(name, properties, children) {
    const made = document.createElement(name);
    Object.keys(properties || {}).forEach(function (key) { made[key] = properties[key]; });
    (children || []).forEach(function (child) { made.append(child); });
    return made;
  }

  // stats.ratio(): the ratio of the medians, and of the intervals at its coverage, the low end
  // of one over the high end of the other; none where either row lacks an interval.
  function ratio(ours, theirs) {
    const shown = ours.median / theirs.median;
    const a = ours.ratio_interval;
    const b = theirs.ratio_interval;
    if (a === null || b === null || b[0] <= 0) return [shown, null];
    return [shown, [a[0] / b[1], a[1] / b[0]]];
  }

  // What a row's "against the baseline" cell says: {said, verdict, ratio, low, high}.
  function compared(ours) {
    if (baseline === null) return null;
    if (comparisons.has(ours.index)) return comparisons.get(ours.index);
    const theirs = byIndex.get(baseline);
    const result = { ratio: null, low: null, high: null };
    if (ours === theirs) {
      result.said = "baseline";
      result.verdict = "baseline";
    } else if (ours.n !== theirs.n) {
      result.said = "other n: not compared";
      result.verdict = "not compared";
    } else if (ours.emulated !== theirs.emulated) {
      // an emulator's time measures the emulator: never set against a native one
      result.said = (ours.emulated ? "emulated" : "native") + ", the baseline "
        + (theirs.emulated ? "emulated" : "native") + ": not compared";
      result.verdict = "not compared";
    } else if (ours.median <= 0 || theirs.median <= 0) {
      result.said = "too short to time: not compared";
      result.verdict = "not compared";
    } else {
      const [shown, interval] = ratio(ours, theirs);
      result.ratio = shown;
      if (interval === null) {
        result.verdict = "cannot be told apart";
        result.said = shown.toFixed(3) + " (too few runs for an interval): " + result.verdict;
      } else {
        [result.low, result.high] = interval;
        result.verdict = interval[0] <= 1 && 1 <= interval[1] ? "cannot be told apart"
          : interval[1] < 1 ? "faster" : "slower";
        result.said = shown.toFixed(3) + " (" + interval[0].toFixed(3) + " to " + interval[1].toFixed(3) + "): "
          + result.verdict;
      }
    }
    comparisons.set(ours.index, result);
    return result;
  }

  function versus(item, body) {
    const cell = body.querySelector("td.versus");
    const result = compared(item);
    cell.className = "versus num";
    ["ratio", "low", "high", "verdict"].forEach(function (name) { delete cell.dataset[name]; });
    body.classList.toggle("baseline", item.index === baseline);
    if (result === null) { cell.textContent = "-"; return; }
    ["ratio", "low", "high"].forEach(function (name) {
      if (result[name] !== null) cell.dataset[name] = String(result[name]);
    });
    cell.dataset.verdict = result.verdict;
    if (result.verdict === "faster" || result.verdict === "slower") cell.classList.add(result.verdict);
    cell.textContent = result.said;
  }

  function prepare(item) {
    const body = bodyOf.get(item.index);
    if (!prepared.has(item.index)) {
      const button = element("button", { type: "button", className: "baseline", textContent: "baseline" });
      button.title = "compare every row with this one";
      button.addEventListener("click", function () { choose(item.index); });
      body.rows[0].cells[0].append(" ", button);
      prepared.add(item.index);
    }
    versus(item, body);
    return body;
  }

  const pagers = [];
  function pager() {
    const said = element("span", { className: "shown" });
    const back = element("button", { type: "button", className: "previous", textContent: "previous rows" });
    const next = element("button", { type: "button", className: "next", textContent: "next rows" });
    back.addEventListener("click", function () { first = Math.max(0, first - pageSize); show(); });
    next.addEventListener("click", function () { if (first + pageSize < order.length) first += pageSize; show(); });
    const made = element("div", { className: "pager" }, [said, " ", back, " ", next]);
    pagers.push({ said: said, back: back, next: next });
    return made;
  }

  // The page of rows from first, in the table; every other row out of it.
  function show() {
    Array.from(table.tBodies).forEach(function (body) { body.remove(); });
    const page = order.slice(first, first + pageSize);
    table.append.apply(table, page.map(prepare));
    pagers.forEach(function (one) {
      one.said.textContent = order.length === 0 ? "No row matches (of " + items.length + ")."
        : "Rows " + (first + 1) + " to " + (first + page.length) + " of " + order.length
          + (order.length < items.length ? " matching (of " + items.length + ")" : "") + ".";
      one.back.disabled = first === 0;
      one.next.disabled = first + pageSize >= order.length;
    });
  }

  function sortValue(item) {
    if (sortKey === "versus") {
      const result = compared(item);
      return result === null ? null : result.ratio;
    }
    const value = item[sortKey];
    return Array.isArray(value) ? value.join(", ") : value;
  }

  const collator = new Intl.Collator();
  function sort() {
    const sign = ascending ? 1 : -1;
    const keyed = order.map(function (item) { return [sortValue(item), item.index, item]; });
    keyed.sort(function (a, b) {
      if (a[0] === b[0]) return a[1] - b[1];
      if (a[0] === null || a[0] === undefined) return 1;  // rows without the figure go last either way
      if (b[0] === null || b[0] === undefined) return -1;
      if (typeof a[0] === "number") return sign * (a[0] - b[0]);
      return sign * collator.compare(String(a[0]), String(b[0]));
    });
    order = keyed.map(function (entry) { return entry[2]; });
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
    items.forEach(function (item) { [].concat(pick(item)).forEach(function (value) { seen.add(value); }); });
    return Array.from(seen).sort();
  }

  const haystacks = new Map();  // index: the row's texts a search looks in, in lower case
  function haystack(item) {
    if (!haystacks.has(item.index)) {
      haystacks.set(item.index, [item.machine, item.core, item.deliverable, item.host, item.file, item.cpu_model,
        "n=" + item.n].concat(item.shown).filter(function (value) { return value !== null; }).join(" ")
        .toLowerCase());
    }
    return haystacks.get(item.index);
  }

  const search = element("input", { id: "search", type: "search", placeholder: "machine, core, CPU, file..." });
  function filter() {
    const words = search.value.toLowerCase().split(/\s+/).filter(Boolean);
    order = items.filter(function (item) {
      return (!filters.machine.value || item.machine === filters.machine.value)
        && (!filters.deliverable.value || item.deliverable === filters.deliverable.value)
        && (!filters.core.value || item.core === filters.core.value)
        && (!filters.flag.value || (filters.flag.value === "no flags" ? item.flags.length === 0
          : item.flags.includes(filters.flag.value)))
        && words.every(function (word) { return haystack(item).includes(word); });
    });
    sort();
    first = 0;
    show();
  }

  function choose(index) {
    baseline = index;
    comparisons = new Map();
    if (sortKey === "versus") sort();
    show();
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
  const size = element("select", { id: "page-size" }, sizes.map(function (rows) {
    return element("option", { value: String(rows), textContent: String(rows), selected: rows === pageSize });
  }));
  size.addEventListener("change", function () {
    first = Math.floor(first / Number(size.value)) * Number(size.value);
    pageSize = Number(size.value);
    show();
  });
  controls.append(element("label", {}, ["Rows a page ", size]));
  controls.hidden = false;
  table.before(pager());
  table.after(pager());
  const held = document.getElementById("held");
  if (held) held.hidden = true;  // what the page shows without scripts; with them, every row is a page away

  Array.from(table.tHead.rows[0].cells).forEach(function (cell, column) {
    const key = data.columns[column][1];
    const button = element("button", { type: "button", textContent: cell.textContent, title: "sort by this column" });
    button.addEventListener("click", function () {
      ascending = key === sortKey ? !ascending : true;
      sortKey = key;
      sort();
      first = 0;
      show();
    });
    cell.textContent = "";
    cell.append(button);
  });
  sort();
  show();
})();
