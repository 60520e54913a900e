// Command page: refreshes the command's status, totals, errors and picture from the
// "command_status" XML every second.
'use strict';

const COMMAND_INTERVAL_MS = 1000;
// The rows of the status table, in order, and the attribute (or text) each one shows.
const STATUS_ROWS = [null, 'data', 'sync', 'errors'];
const PICTURES = {'11': 'active_64px.gif', '14': 'pending_64px.gif'};

function scheduleStatusUpdate() {
  window.setTimeout(updateCommandStatus, COMMAND_INTERVAL_MS);
}

async function updateCommandStatus() {
  const table = document.getElementById('command');
  if (table === null) return;
  try {
    const answer = await fetch('command_status?cid=' + encodeURIComponent(table.getAttribute('cid')),
                               {cache: 'no-store'});
    if (answer.ok) {
      const xml = new DOMParser().parseFromString(await answer.text(), 'text/xml');
      applyCommandStatus(table, xml.documentElement);
    }
  } catch (e) {
    // Tried again at the next round.
  }
  scheduleStatusUpdate();
}

function applyCommandStatus(table, command) {
  if (command === null || command.nodeName !== 'command') return;
  const stime = document.getElementById('stime');
  if (stime !== null) stime.textContent = command.getAttribute('stime');
  const rows = table.querySelectorAll('#status tr');
  STATUS_ROWS.forEach((attribute, i) => {
    const cell = rows[i] !== undefined ? rows[i].cells[1] : undefined;
    if (cell !== undefined) cell.textContent = attribute === null ? command.textContent : command.getAttribute(attribute);
  });
  const picture = table.querySelector('img');
  if (picture !== null) {
    const name = 'resources/' + (PICTURES[command.getAttribute('tstatus')] || 'corvantile_64px.png');
    if (picture.getAttribute('src') !== name) picture.setAttribute('src', name);
  }
}
