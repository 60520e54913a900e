// Command edit form: the second destination's directory can be typed only while a second
// destination mode is chosen (a disabled field is not posted and keeps its stored text).
'use strict';

function updateSyncControls() {
  secondDestModeChanged();
}

function secondDestModeChanged() {
  const mode = document.getElementById('dest2_mode');
  const dir = document.getElementById('dest2_dir');
  const row = document.getElementById('dest2_row');
  if (mode === null || dir === null) return;
  const enabled = mode.value !== '0';
  dir.disabled = !enabled;
  if (row !== null) row.classList.toggle('disabled', !enabled);
}
