// The layouts the layout canvas is looked at in, and the in-page probe of
// its block names and chips; the browser test runs them in every style,
// language and window size.

// A side column of a three-column site with two blocks side by side in each
// row: at the canvas's scale each block is barely wider than its longest word.
const THREE_COLUMNS = {
  site_max_width: 1400,
  columns: [
    { width: "240px", blocks: [], rows: [{ blocks: ["recent-posts-2", "share-buttons-1"] }, { blocks: ["userblock-announcements-1", "taxonomy-2"] }] },
    { width: "1fr", blocks: [], rows: [{ blocks: ["article-body-1"] }] },
    { width: "280px", blocks: [], rows: [{ blocks: ["profile-1"] }, { blocks: ["taxonomy-1"] }] },
  ],
};

// `stored` is the site's stored layout (none: the new site's own); `oneLine`
// where every block is wide enough for its name on one line; `shown` the
// block the screenshots scroll to (none: the page's top).
export const CANVAS_LAYOUTS = [
  { name: "the new site's layout", shot: "layout-canvas", stored: undefined, oneLine: true },
  {
    name: "three columns, two blocks to a side row", shot: "layout-canvas-three-columns", stored: JSON.stringify(THREE_COLUMNS), oneLine: false,
    shown: '[data-zone="0"] .tl-layout-block',
  },
];

// Run in the page: every block's name lies whole inside its block, clear of
// the delete button, on one line where `oneLine`, else breaking inside a word
// only where the word is wider than the name's narrowest line; every name and
// chip is readable on its background.
export function canvasReadability(oneLine) {
  const rgb = (text) => (text.match(/[\d.]+/g) ?? []).map(Number);
  const luminance = ([r, g, b]) => {
    const c = [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const background = (element) => {
    for (let e = element; e; e = e.parentElement) {
      const colour = rgb(getComputedStyle(e).backgroundColor);
      if (colour.length >= 3 && (colour[3] ?? 1) > 0.5) return colour;
    }
    return [255, 255, 255];
  };
  const ratio = (e) => {
    const [a, b] = [luminance(rgb(getComputedStyle(e).color)), luminance(background(e))];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  };
  const meet = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  // The box an element's content is drawn in: inside its border and padding.
  const contentBox = (e) => {
    const r = e.getBoundingClientRect();
    const s = getComputedStyle(e);
    const px = (side) => parseFloat(s[`border${side}Width`]) + parseFloat(s[`padding${side}`]);
    return { left: r.left + px("Left"), right: r.right - px("Right"), top: r.top + px("Top"), bottom: r.bottom - px("Bottom") };
  };
  // The box an element clips its content to: inside its border.
  const clipBox = (e) => {
    const r = e.getBoundingClientRect();
    const s = getComputedStyle(e);
    return { left: r.left + parseFloat(s.borderLeftWidth), right: r.right - parseFloat(s.borderRightWidth), bottom: r.bottom - parseFloat(s.borderBottomWidth) };
  };
  const faults = [];
  for (const label of document.querySelectorAll(".tl-layout-canvas .tl-block-label")) {
    const name = label.textContent;
    const text = label.firstChild;
    const block = label.closest(".tl-layout-block");
    const cross = block.querySelector(".tl-block-delete")?.getBoundingClientRect() ?? null;
    const box = contentBox(label);
    const shown = clipBox(block);
    const chars = Array.from(name, (_, i) => {
      const range = document.createRange();
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      return range.getBoundingClientRect();
    });
    const tops = chars.map((r) => Math.round(r.top));
    const lines = new Set(tops).size;
    if (oneLine && lines !== 1) faults.push(`${name} takes ${lines} lines`);
    if (label.scrollWidth > label.clientWidth + 1) faults.push(`${name} is cut at ${label.clientWidth}px`);
    const hidden = chars.flatMap((r, i) => {
      const inside = r.width > 0 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.left >= shown.left && r.right <= shown.right && r.bottom <= shown.bottom;
      return inside && !(cross && meet(r, cross)) ? [] : [name[i]];
    });
    if (hidden.length) faults.push(`${name} hides "${hidden.join("")}"`);
    // The narrowest line a name has: its box less what the delete button takes of the first line.
    const beside = cross && cross.bottom > box.top ? Math.max(0, box.right - cross.left) : 0;
    const narrowest = box.right - box.left - beside;
    let start = 0;
    for (const piece of name.split(/(?<=-)/)) {
      const end = start + piece.length;
      const width = chars.slice(start, end).reduce((sum, r) => sum + r.width, 0);
      for (let i = start + 1; i < end; i++) {
        if (tops[i] !== tops[i - 1] && width <= narrowest) faults.push(`${name} breaks inside "${piece}", which fits a line`);
      }
      start = end;
    }
    if (ratio(label) < 4.5) faults.push(`${name} reads at ${ratio(label).toFixed(1)}:1`);
  }
  for (const chip of document.querySelectorAll(".tl-layout-canvas .tl-pv-badge")) {
    if (chip.getClientRects().length && ratio(chip) < 4.5) faults.push(`chip "${chip.textContent.trim()}" reads at ${ratio(chip).toFixed(1)}:1`);
  }
  return faults;
}
