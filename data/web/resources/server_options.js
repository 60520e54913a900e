// Advanced server options form: each log directory and e-mail address can be typed only while
// its tick box is on (a disabled field is not posted, so the server keeps its stored text).
'use strict';

// [tick box id, its change handler, the fields it enables]
const TICK_BOXES = [
  ['save_tasks_logs', 'tasksLogsClicked', ['tasks_logs_dir']], ['save_errors_logs', 'errorsLogsClicked', ['errors_logs_dir']],
  ['send_error_notifications', 'sendErrorNotificationsClicked', ['error_notifications_address']],
  ['send_status_notifications', 'sendStatusNotificationsClicked', ['status_notifications_address']],
  ['send_status_reports', 'sendStatusReportsClicked', ['status_reports_address', 'status_reports_interval']]];

function enableByTickBox(box, names) {
  const tick = document.getElementById(box);
  for (const name of names) for (const field of document.getElementsByName(name)) field.disabled = tick !== null && !tick.checked;
}
for (const [box, handler, names] of TICK_BOXES) window[handler] = () => enableByTickBox(box, names);

function updateControls() {
  for (const [box, , names] of TICK_BOXES) enableByTickBox(box, names);
}
