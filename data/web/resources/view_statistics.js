// Statistics page: draws the pie of the hidden table 'chart_data' (one row per command: its
// label and value) into 'chart' with g.Raphael, the legend beside it.
'use strict';

function readChartRows(tableId) {
  const table = document.getElementById(tableId);
  if (table === null) return [];
  return Array.from(table.rows, (row) => [row.cells[0]?.textContent ?? '', Number(row.cells[1]?.textContent)]);
}

function updatePieCharts() {
  const chart = document.getElementById('chart');
  if (chart === null) return;
  // A slice of nothing cannot be drawn; a chart without slices says so.
  const slices = readChartRows('chart_data').filter(([, value]) => Number.isFinite(value) && value > 0);
  chart.textContent = '';
  if (slices.length === 0) {
    const note = document.createElement('p');
    note.className = 'no_chart';
    note.textContent = 'Nothing to show for this choice.';
    chart.appendChild(note);
    return;
  }
  const width = chart.clientWidth || 760;
  const height = chart.clientHeight || 380;
  const radius = Math.min(height / 2 - 30, width / 4);
  const paper = Raphael('chart', width, height);
  // In g.Raphael's legend texts "%%.%%" stands for the slice's share and runs of "%" or "#" for
  // values: a zero-width space between two such signs of a name keeps the name as it is.
  const pie = paper.g.piechart(radius + 40, height / 2, radius, slices.map(([, value]) => value), {
    legend: slices.map(([label]) => '%%.%% - ' + label.replace(/([#%])(?=[#%])/g, '$1\u200B')),
    legendpos: 'east',
  });
  pie.hover(function () {
    this.sector.stop();
    this.sector.scale(1.08, 1.08, this.cx, this.cy);
  }, function () {
    this.sector.animate({scale: [1, 1, this.cx, this.cy]}, 300, 'bounce');
  });
}
