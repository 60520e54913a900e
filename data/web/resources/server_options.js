// Settings forms (advanced server options, e-mail server, ports): a field behind a tick box can
// be changed only while that box is on. A disabled field is not posted, and the server passes
// over every field behind a box that is off, so it keeps its stored value either way.
'use strict';

// [tick box id, its change handler, the fields it enables]; a box that stands behind another
// box comes after it, and its fields go off with it.
const TICK_BOXES = [
  ['save_tasks_logs', 'tasksLogsClicked', ['tasks_logs_dir']], ['save_errors_logs', 'errorsLogsClicked', ['errors_logs_dir']],
  ['send_error_notifications', 'sendErrorNotificationsClicked', ['error_notifications_address']],
  ['send_status_notifications', 'sendStatusNotificationsClicked', ['status_notifications_address']],
  ['send_status_reports', 'sendStatusReportsClicked', ['status_reports_address', 'status_reports_interval']],
  ['smtp_enable', 'smtpEnableClicked',
   ['smtp_server', 'smtp_port', 'smtp_login', 'smtp_secure_connect', 'smtp_connect_mode', 'smtp_email_address']],
  ['smtp_login', 'smtpLoginClicked', ['smtp_user', 'smtp_password']],
  ['enable_web_server', 'webServerClicked', ['web_access_port']]];

function updateControls() {
  for (const [box, , names] of TICK_BOXES) {
    const tick = document.getElementById(box);
    if (tick === null) continue;
    const on = tick.checked && !tick.disabled;
    for (const name of names) for (const field of document.getElementsByName(name)) field.disabled = !on;
  }
}
for (const [, handler] of TICK_BOXES) window[handler] = updateControls;
