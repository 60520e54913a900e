// Sync history page: draws the line chart of the hidden table 'history_chart_data' (position,
// value) into 'history_chart' with Flotr2, on the y axis bounds and ticks of 'yaxis_format'.
'use strict';

function updateHistoryChart() {
  const container = document.getElementById('history_chart');
  const data = document.getElementById('history_chart_data');
  if (container === null || data === null) return;
  const points = Array.from(data.rows, (row) => [Number(row.cells[0].textContent), Number(row.cells[1].textContent)]);
  if (points.length === 0) return;
  const yaxis = {tickDecimals: 0};
  const format = document.getElementById('yaxis_format');
  if (format !== null) {
    yaxis.min = Number(format.getAttribute('min'));
    yaxis.max = Number(format.getAttribute('max'));
    yaxis.ticks = Array.from(format.rows, (row) => [Number(row.cells[0].textContent), row.cells[1].textContent]);
  }
  Flotr.draw(container, [{data: points, color: '#2f6fb8'}], {
    lines: {show: true, fill: true, fillOpacity: 0.15},
    points: {show: true, radius: 3},
    xaxis: {tickDecimals: 0, min: 0, max: Math.max(1, points.length - 1), noTicks: Math.min(points.length, 10)},
    yaxis: yaxis,
    grid: {color: '#5b6670', verticalLines: false},
    mouse: {track: true, relative: true, trackDecimals: 0},
  });
}
