// Misc command options form: each log directory, e-mail address and action can be typed only
// while its tick box is on (a disabled field is not posted and keeps its stored text).
'use strict';

// tick box id -> [its change handler, the field it enables]
const MISC_TICK_BOXES = {
  enable_sync_log: ['syncLogClicked', 'sync_log_dir'], enable_error_log: ['errorLogClicked', 'error_log_dir'],
  send_error_notifications: ['errorNotificationsClicked', 'error_notifications_address'],
  send_status_notifications: ['statusNotificationsClicked', 'status_notifications_address'],
  execute_pre_sync_action: ['preSyncActionClicked', 'pre_sync_action'],
  execute_post_sync_action: ['postSyncActionClicked', 'post_sync_action']};

function enableMiscField(box) {
  const tick = document.getElementById(box);
  const field = document.getElementsByName(MISC_TICK_BOXES[box][1])[0];
  if (tick !== null && field !== undefined) field.disabled = !tick.checked;
}
for (const box of Object.keys(MISC_TICK_BOXES)) window[MISC_TICK_BOXES[box][0]] = () => enableMiscField(box);

function updateSyncControls() {
  Object.keys(MISC_TICK_BOXES).forEach(enableMiscField);
}
