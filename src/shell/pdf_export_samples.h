// Sample documents for trying PDF export by hand, in tests and in
// benchmarks: notes with long tables, and a small pagination script that
// splits them the way the front end's does (marks on every row; a table is
// cut before its first row that starts on a later page than its header,
// and the header row repeats at the top of the new piece).
#ifndef VELMO_SHELL_PDF_EXPORT_SAMPLES_H_
#define VELMO_SHELL_PDF_EXPORT_SAMPLES_H_

#include <string>
#include <string_view>

namespace velmo::shell::pdf_export {

inline constexpr std::string_view kSampleSplitter = R"(<script>
(() => {
  const tables = () => Array.from(document.querySelectorAll('table'));
  const mark = (cell, key) => {
    const span = document.createElement('span');
    span.className = key.endsWith('.e') ? 'velmo-mark velmo-mark--end' : 'velmo-mark';
    span.textContent = '\u27E6' + key + '\u27E7';
    cell.appendChild(span);
  };
  window.__velmoTables = {
    mark() {
      this.unmark();
      tables().forEach((table, t) => Array.from(table.rows).forEach((row, r) => {
        if (r === 0) return mark(row.cells[0], t + '.h');
        mark(row.cells[0], t + '.' + r);
        mark(row.cells[row.cells.length - 1], t + '.' + r + '.e');
      }));
      return tables().length;
    },
    split(pages) {
      for (const [t, table] of tables().entries()) {
        const rows = Array.from(table.rows);
        const start = pages[t + '.h'];
        // The first row that ends on a later page: it moves whole.
        const r = rows.findIndex((row, i) => i > 1 && pages[t + '.' + i + '.e'] > start);
        if (start === undefined || r < 0) continue;
        const rest = document.createElement('table');
        rest.style.breakBefore = 'page';
        rest.appendChild(rows[0].cloneNode(true));
        rows.slice(r).forEach((row) => rest.appendChild(row));
        table.after(rest);
        this.mark();
        return 1;
      }
      return 0;
    },
    unmark() { document.querySelectorAll('.velmo-mark').forEach((m) => m.remove()); },
  };
})();
</script>)";

// A note of `tables` tables of `rows` rows each under the header row
// "Item name | Amount", each after a paragraph, with `script` at its end.
inline std::string note_with_tables(int tables, int rows, std::string_view script) {
  std::string html = R"(<!doctype html><html><head><meta charset="utf-8"><style>
  body { font: 15px sans-serif; margin: 0; }
  table { border-collapse: collapse; width: 100%; }
  td, th { border: 1px solid #555; padding: 9px 8px; text-align: left; }
  td, th { position: relative; }
  .velmo-mark { position: absolute; left: 0; top: 0; font-size: 2px; color: #fff; }
  .velmo-mark--end { top: auto; bottom: 0; }
</style></head><body><h1>Quarterly sums</h1>)";
  for (int t = 1; t <= tables; ++t) {
    html += "<p>Before table " + std::to_string(t) +
            ".</p><table><tr><th>Item name</th><th>Amount</th></tr>";
    for (int r = 1; r <= rows; ++r) {
      html +=
          "<tr><td>Row " + std::to_string(r) + "</td><td>" + std::to_string(r * 100) + "</td></tr>";
    }
    html += "</table>";
  }
  return html + "<p>After the table.</p>" + std::string(script) + "</body></html>";
}

}  // namespace velmo::shell::pdf_export

#endif  // VELMO_SHELL_PDF_EXPORT_SAMPLES_H_
