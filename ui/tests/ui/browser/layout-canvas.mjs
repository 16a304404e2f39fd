// The in-page probe of the layout canvas's block names and chips, which the
// browser test runs in every style, language and window size.

// Run in the page: every block's name lies whole on one line inside its
// block, and every name and chip is readable on its background.
export function canvasReadability() {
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
  const faults = [];
  for (const label of document.querySelectorAll(".tl-layout-canvas .tl-block-label")) {
    const name = label.textContent.trim();
    const range = document.createRange();
    range.selectNodeContents(label);
    const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    if (lines !== 1) faults.push(`${name} takes ${lines} lines`);
    if (label.scrollWidth > label.clientWidth + 1) faults.push(`${name} is cut at ${label.clientWidth}px`);
    if (ratio(label) < 4.5) faults.push(`${name} reads at ${ratio(label).toFixed(1)}:1`);
  }
  for (const chip of document.querySelectorAll(".tl-layout-canvas .tl-pv-badge")) {
    if (chip.getClientRects().length && ratio(chip) < 4.5) faults.push(`chip "${chip.textContent.trim()}" reads at ${ratio(chip).toFixed(1)}:1`);
  }
  return faults;
}
