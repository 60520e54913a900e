// Advanced command options form: the periodic, scheduled and real-time monitor settings can be
// changed only while their tick box is on (disabled fields are not posted and stay as stored).
'use strict';

// [tick box id, its change handler, the fields it enables]
const SYNC_TICK_BOXES = [
  ['enable_periodic_sync', 'periodicSyncClicked', ['periodic_sync_value', 'periodic_sync_units']],
  ['enable_scheduled_sync', 'scheduledSyncClicked', ['scheduled_sync_mode', 'scheduled_sync_time']],
  ['enable_change_monitor', 'monitorSyncClicked', ['change_monitor_mode', 'change_monitor_trigger']]];

function enableSyncFields(box, names) {
  const on = document.getElementById(box)?.checked ?? true;
  for (const name of names) document.getElementsByName(name).forEach((field) => { field.disabled = !on; });
}
SYNC_TICK_BOXES.forEach(([box, handler, names]) => { window[handler] = () => enableSyncFields(box, names); });

function updateSyncControls() {
  SYNC_TICK_BOXES.forEach(([box, , names]) => enableSyncFields(box, names));
}
