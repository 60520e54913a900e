// Status page: refreshes the command list from the "commands" XML every two seconds (icon,
// status, data, errors and the start/stop link of each row, the server time); reloads the page
// when the list itself changed (its change number or its commands).
'use strict';

const STATUS_INTERVAL_MS = 2000;
const RUNNING_STATES = ['11', '12'];  // Active, Paused

function scheduleStatusUpdate() {
  window.setTimeout(updateStatus, STATUS_INTERVAL_MS);
}

async function updateStatus() {
  try {
    const answer = await fetch('commands', {cache: 'no-store'});
    if (answer.ok) {
      const xml = new DOMParser().parseFromString(await answer.text(), 'text/xml');
      if (applyCommands(xml.documentElement)) return;  // the page reloads
    }
  } catch (e) {
    // The server restarts or the network is down: the next round tries again.
  }
  scheduleStatusUpdate();
}

// Puts the answer into the page; true when the page has to be loaded again instead.
function applyCommands(root) {
  const caption = document.getElementById('commands_status');
  if (root === null || root.nodeName !== 'commands' || caption === null) return false;
  const rows = document.querySelectorAll('#commands_table tr[cid]');
  if (root.getAttribute('cstatus') !== caption.getAttribute('cstatus') ||
      Number(root.getAttribute('ccount')) !== rows.length) {
    window.location.reload();
    return true;
  }
  setText(document.getElementById('stime'), root.getAttribute('stime'));
  const sid = caption.getAttribute('sid');
  for (const command of root.getElementsByTagName('command')) {
    const id = command.getAttribute('id');
    const row = document.querySelector('#commands_table tr[cid="' + id + '"]');
    if (row === null || row.cells.length < 5) continue;
    const icon = row.cells[0].querySelector('img');
    if (icon !== null) icon.setAttribute('src', command.getAttribute('icon'));
    setText(row.cells[2], command.textContent);
    setText(row.cells[3], command.getAttribute('data'));
    setText(row.cells[4], command.getAttribute('errors'));
    updateControlLink(id, RUNNING_STATES.includes(command.getAttribute('tstatus')), sid);
  }
  return false;
}

// The start/stop link of a row follows the command's state.
function updateControlLink(id, running, sid) {
  const link = document.getElementById('ctrl_' + id);
  if (link === null || sid === null || sid === 'NA') return;
  const page = running ? 'stop_command' : 'start_command';
  link.setAttribute('href', page + '?sid=' + encodeURIComponent(sid) + '&cid=' + id);
  const image = link.querySelector('img');
  if (image !== null) image.setAttribute('src', 'resources/' + (running ? 'stop' : 'start') + '_16px.png');
}

function setText(element, text) {
  if (element !== null && text !== null && element.textContent !== text) element.textContent = text;
}
