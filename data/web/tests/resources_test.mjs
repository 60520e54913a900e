// Browser test of the web resources alone: the page scripts and chart scripts of the built
// resource directory run in chromium on small pages with the server's markup (pages/), served
// with canned "commands" and "command_status" answers by a loopback server of this script.
//
//   node resources_test.mjs --resources DIR --node-modules DIR --out DIR
import {readFileSync, existsSync} from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {launch, options, runSteps, waitFor} from './browser.mjs';

const args = options(['resources', 'node-modules', 'out']);
const pagesDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pages');
const SID = '0123456789abcdef0123456789abcdef';

// What the canned answers say; the steps change it.
const served = {cstatus: '7', tstatus: '1', status: 'Completed', icon: 'resources/ready_16px.png'};
const posted = [];

const TYPES = {'.css': 'text/css', '.js': 'text/javascript', '.png': 'image/png', '.gif': 'image/gif', '.html': 'text/html'};

function commandsXml() {
  return `<commands stime='2026-12-15 03:10:00' ccount='2' cstatus='${served.cstatus}'>` +
         `<command id='1' name='Photos' tstatus='${served.tstatus}' icon='${served.icon}' data='12 Files, 1.20 MB' errors='0'>` +
         `${served.status}</command><command id='2' name='Music' tstatus='10' icon='resources/idle_16px.png' ` +
         `data='NA' errors='0'>Idle</command></commands>`;
}

function commandStatusXml() {
  return `<command cid='1' stime='2026-12-15 03:10:01' tstatus='${served.tstatus}' data='12 Files, 1.20 MB' ` +
         `sync='3 Files, 300 KB' errors='2'>${served.status}</command>`;
}

// A form page for one of the tick-box scripts: a box and its fields per row of `boxes`.
function formPage(script, onload, boxes) {
  const rows = boxes.map(([box, handler, fields]) =>
    `<input type='checkbox' id='${box}' name='${box}' onchange='${handler}()'>` +
    fields.map((field) => `<input type='text' name='${field}'>`).join(''));
  return `<!DOCTYPE html><html><head><script src='resources/${script}'></script></head>` +
         `<body onload='${onload}()'><form>${rows.join('<br>')}</form></body></html>`;
}

const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://localhost');
  const send = (type, body) => {
    response.writeHead(200, {'Content-Type': type, 'Cache-Control': 'no-store'});
    response.end(body);
  };
  if (url.pathname === '/commands') return send('text/xml', commandsXml());
  if (url.pathname === '/command_status') return send('text/xml', commandStatusXml());
  if (url.pathname === '/plugin_get_categories') {
    const names = url.searchParams.get('plugin') === 'Shapes' ? ['Documents', '&lt;b&gt;Bold&amp;Co'] : [];
    return send('text/xml', `<categories>${names.map((n) => `<category name='${n}'/>`).join('')}</categories>`);
  }
  if (url.pathname === '/chooser') {
    return send('text/html', "<html><head><script src='resources/rules.js'></script></head><body><form>" +
      "<select id='plugin' name='plugin' onChange='pluginChanged();'><option value='Empty'>Empty</option>" +
      "<option value='Shapes'>Shapes</option></select>" +
      "<select id='category' name='category'><option value='Old'>Old</option></select></form></body></html>");
  }
  if (url.pathname === '/form') {
    const form = FORMS.find((f) => f.script === url.searchParams.get('script'));
    return send('text/html', formPage(form.script, form.onload, form.boxes));
  }
  if (url.pathname === '/posted' && request.method === 'POST') {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => { posted.push(new URLSearchParams(body)); send('text/html', '<html></html>'); });
    return undefined;
  }
  const [, dir, name] = url.pathname.match(/^\/(resources\/)?([A-Za-z0-9._-]+)$/) ?? [];
  const fromResources = dir !== undefined || name === 'favicon.ico';  // as the server serves them
  const file = name === undefined ? '' : path.join(fromResources ? args.resources : pagesDir, name);
  if (file === '' || !existsSync(file)) {
    response.writeHead(404);
    return response.end();
  }
  return send(TYPES[path.extname(name)] ?? 'application/octet-stream', readFileSync(file));
});

// The tick-box forms: each box, through the handler its page names, enables its fields.
const FORMS = [
  {script: 'server_options.js', onload: 'updateControls', boxes: [
    ['save_tasks_logs', 'tasksLogsClicked', ['tasks_logs_dir']],
    ['save_errors_logs', 'errorsLogsClicked', ['errors_logs_dir']],
    ['send_error_notifications', 'sendErrorNotificationsClicked', ['error_notifications_address']],
    ['send_status_notifications', 'sendStatusNotificationsClicked', ['status_notifications_address']],
    ['send_status_reports', 'sendStatusReportsClicked', ['status_reports_address']]]},
  {script: 'command_advanced.js', onload: 'updateSyncControls', boxes: [
    ['enable_periodic_sync', 'periodicSyncClicked', ['periodic_sync_value', 'periodic_sync_units']],
    ['enable_scheduled_sync', 'scheduledSyncClicked', ['scheduled_sync_mode', 'scheduled_sync_time']],
    ['enable_change_monitor', 'monitorSyncClicked', ['change_monitor_mode', 'change_monitor_trigger']]]},
  {script: 'command_misc.js', onload: 'updateSyncControls', boxes: [
    ['enable_sync_log', 'syncLogClicked', ['sync_log_dir']], ['enable_error_log', 'errorLogClicked', ['error_log_dir']],
    ['send_error_notifications', 'errorNotificationsClicked', ['error_notifications_address']],
    ['send_status_notifications', 'statusNotificationsClicked', ['status_notifications_address']],
    ['execute_pre_sync_action', 'preSyncActionClicked', ['pre_sync_action']],
    ['execute_post_sync_action', 'postSyncActionClicked', ['post_sync_action']]]},
];

await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}/`;
const session = await launch(args['node-modules'], args.out);
const page = await session.page();

// The texts of the cells of the status table's rows.
const statusRow = (cid) => page.$eval(`#commands_table tr[cid='${cid}']`, (row) => ({
  icon: row.cells[0].querySelector('img').getAttribute('src'),
  texts: [2, 3, 4].map((i) => row.cells[i].textContent),
  link: row.querySelector('a[id^=ctrl_]').getAttribute('href'),
  linkImage: row.querySelector('a[id^=ctrl_] img').getAttribute('src'),
}));

// The pie's drawn shapes (g.Raphael draws one circle for a single slice) and legend texts.
const pieShapes = () => page.$eval('#chart', (chart) => ({
  paths: chart.querySelectorAll('svg path').length,
  circles: chart.querySelectorAll('svg circle').length,
  legend: Array.from(chart.querySelectorAll('svg text'), (t) => t.textContent.replace(/\u200B/g, '')),
  note: chart.querySelector('p.no_chart')?.textContent ?? '',
}));

const steps = [
  ['the status page takes state, data, icon and control link from the commands answer', async () => {
    served.cstatus = '7';
    await page.goto(base + 'status.html');
    const row = await waitFor('the refreshed row', async () => {
      const found = await statusRow(1);
      return found.texts[0] === 'Completed' ? found : null;
    }, 10000);
    if (row.icon !== 'resources/ready_16px.png' || row.texts[1] !== '12 Files, 1.20 MB') throw new Error(JSON.stringify(row));
    if (row.link !== `start_command?sid=${SID}&cid=1` || row.linkImage !== 'resources/start_16px.png') {
      throw new Error('control link not switched to start: ' + JSON.stringify(row));
    }
    const stime = await page.$eval('#stime', (cell) => cell.textContent);
    if (stime !== '2026-12-15 03:10:00') throw new Error('server time not refreshed: ' + stime);
    await session.screenshot(page, 'resources-status');
  }],
  ['the status page goes on refreshing and reloads when the command list changed', async () => {
    served.tstatus = '11';
    served.status = 'Active';
    await waitFor('the row to show Active', async () => (await statusRow(1)).link === `stop_command?sid=${SID}&cid=1`, 10000);
    const reloaded = page.waitForNavigation({timeout: 10000});
    served.cstatus = '8';
    await reloaded;
  }],
  ['the command page takes its rows and picture from the command_status answer', async () => {
    served.tstatus = '11';
    served.status = 'Active';
    await page.goto(base + 'command.html');
    const shown = await waitFor('the refreshed command', async () => {
      const texts = await page.$$eval('#status tr', (rows) => rows.map((r) => r.cells[1].textContent));
      return texts[0] === 'Active' ? texts : null;
    }, 10000);
    if (shown.join('|') !== 'Active|12 Files, 1.20 MB|3 Files, 300 KB|2') throw new Error(shown.join('|'));
    const picture = await page.$eval('#command img', (img) => img.getAttribute('src'));
    if (picture !== 'resources/active_64px.gif') throw new Error('picture ' + picture);
  }],
  ['the statistics pie draws a slice per command with a value, with its legend', async () => {
    await page.goto(base + 'view_statistics.html');
    const pie = await pieShapes();
    if (pie.paths < 3) throw new Error('slices: ' + JSON.stringify(pie));
    for (const label of ['Photos', 'Music & 100% Video', 'Backup ##1 %%']) {
      if (!pie.legend.some((text) => text.endsWith(' - ' + label))) throw new Error(`legend without ${label}: ${pie.legend}`);
    }
    if (pie.legend.some((text) => text.includes('Mail'))) throw new Error('a slice of nothing is drawn');
    await session.screenshot(page, 'resources-statistics');
  }],
  ['the statistics pie of one command is a full disc, of none a note', async () => {
    const cases = [
      {rows: [['Photos', '4.00']], check: (pie) => pie.circles >= 1 && pie.legend.some((t) => t.endsWith(' - Photos'))},
      {rows: [['Photos', '0.00']], check: (pie) => pie.note !== '' && pie.paths === 0},
      {rows: [], check: (pie) => pie.note !== ''},
    ];
    for (const c of cases) {
      await page.evaluate((rows) => {
        document.getElementById('chart_data').innerHTML =
          rows.map(([label, value]) => `<tr><td>${label}</td><td>${value}</td></tr>`).join('');
        updatePieCharts();
      }, c.rows);
      const pie = await pieShapes();
      if (!c.check(pie)) throw new Error(`${JSON.stringify(c.rows)}: ${JSON.stringify(pie)}`);
    }
  }],
  ['the history line chart is drawn on the bounds of yaxis_format', async () => {
    await page.goto(base + 'sync_history.html');
    const drawn = await page.$eval('#history_chart', (chart) => {
      const canvas = chart.querySelector('canvas.flotr-canvas');
      if (canvas === null) return {canvas: false};
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let blue = 0;  // pixels of the line's colour (#2f6fb8)
      for (let i = 0; i < pixels.length; i += 4) {
        if (pixels[i + 3] > 200 && Math.abs(pixels[i] - 0x2f) < 24 && Math.abs(pixels[i + 2] - 0xb8) < 24) ++blue;
      }
      return {canvas: true, blue, labels: Array.from(chart.querySelectorAll('.flotr-grid-label-y'), (l) => l.textContent)};
    });
    if (!drawn.canvas || drawn.blue < 50) throw new Error('no line drawn: ' + JSON.stringify(drawn));
    if (drawn.labels.join('|') !== '0 Files|30 Files|60 Files') throw new Error('y axis ticks: ' + drawn.labels);
    await session.screenshot(page, 'resources-history');
  }],
  ['the tick boxes of the option forms enable their fields through the handlers the pages name', async () => {
    for (const form of FORMS) {
      await page.goto(base + 'form?script=' + form.script);
      for (const [box, handler, fields] of form.boxes) {
        for (const on of [false, true, false]) {
          const disabled = await page.evaluate((b, h, f, o) => {
            document.getElementById(b).checked = o;
            window[h]();
            return f.map((name) => document.getElementsByName(name)[0].disabled);
          }, box, handler, fields, on);
          if (disabled.some((d) => d === on)) throw new Error(`${form.script}: ${box} ${on ? 'on' : 'off'}: ${disabled}`);
        }
      }
    }
  }],
  ['the e-mail server and port forms: a box behind an off box takes its fields off with it', async () => {
    await page.setContent(`<html><head><script src='${base}resources/server_options.js'></script></head>` +
      `<body onload='updateControls()'><form>` +
      `<input type='checkbox' id='smtp_enable' name='smtp_enable' onchange='smtpEnableClicked()'>` +
      `<input name='smtp_server'><input name='smtp_email_address'>` +
      `<input type='checkbox' id='smtp_login' name='smtp_login' onchange='smtpLoginClicked()'>` +
      `<input name='smtp_user'><input type='password' name='smtp_password'>` +
      `<input type='checkbox' id='enable_web_server' name='enable_web_server' onchange='webServerClicked()'>` +
      `<input name='web_access_port'></form></body></html>`);
    // [mail on, login on, web server on] -> which of server, address, login box, user, password, web port are off
    const cases = [
      [false, true, false, 'true,true,true,true,true,true'], [true, false, true, 'false,false,false,true,true,false'],
      [true, true, false, 'false,false,false,false,false,true'], [false, false, true, 'true,true,true,true,true,false']];
    for (const [mail, login, web, expected] of cases) {
      const found = await page.evaluate((m, l, w) => {
        document.getElementById('smtp_login').checked = l;
        document.getElementById('enable_web_server').checked = w;
        document.getElementById('smtp_enable').checked = m;
        // As the user clicks: the mail box last, its handler alone settles the login box's fields.
        smtpEnableClicked();
        return ['smtp_server', 'smtp_email_address', 'smtp_login', 'smtp_user', 'smtp_password', 'web_access_port']
          .map((n) => document.getElementsByName(n)[0].disabled).join();
      }, mail, login, web);
      if (found !== expected) throw new Error(`mail ${mail}, login ${login}, web ${web}: ${found}`);
    }
  }],
  ['the second destination and the copy mode enable what belongs to them', async () => {
    await page.setContent(`<html><head><script src='${base}resources/command_edit.js'></script>` +
      `<script src='${base}resources/command_performance.js'></script></head><body>` +
      `<select id='dest2_mode' name='dest2_mode'><option value='0'>Disabled</option><option value='1'>Sync</option></select>` +
      `<table><tr id='dest2_row'><td><input id='dest2_dir' name='dest2_dir'></td></tr></table>` +
      `<select name='copy_mode'><option value='0'>Automatic</option><option value='1'>Native</option></select>` +
      `<select name='buffer_size'></select><select name='buffer_alignment'></select><select name='lfc_threshold'></select>` +
      `</body></html>`);
    const state = () => page.evaluate(() => {
      updateSyncControls();
      updatePerfControls();
      const off = (name) => document.getElementsByName(name)[0].disabled;
      return [off('dest2_dir'), off('buffer_size'), off('buffer_alignment'), off('lfc_threshold')].join();
    });
    const cases = [['0', '0', 'true,false,false,false'], ['1', '1', 'false,false,true,true']];
    for (const [dest2, copy, expected] of cases) {
      await page.evaluate((d, c) => {
        document.getElementById('dest2_mode').value = d;
        document.getElementsByName('copy_mode')[0].value = c;
      }, dest2, copy);
      const found = await state();
      if (found !== expected) throw new Error(`dest2_mode ${dest2}, copy_mode ${copy}: ${found}`);
    }
  }],
  ['the rule form posts the step its button asks for', async () => {
    for (const [call, mode] of [['saveRule', 'SAVE'], ['selectCategory', 'SELECT-CATEGORY'],
                                ['selectNestedRules', 'SELECT-NESTED-RULES']]) {
      await page.setContent(`<html><head><script src='${base}resources/rules.js'></script></head><body>` +
        `<form name='rule_form' method='POST' action='${base}posted'>` +
        `<input type=hidden id='submit_mode' name='submit_mode' value='SAVE'></form></body></html>`);
      await Promise.all([page.waitForNavigation(), page.evaluate((c) => window[c](), call)]);
      const got = posted.at(-1)?.get('submit_mode');
      if (got !== mode) throw new Error(`${call} posted ${got}`);
    }
  }],
  ['another rule kind empties the value and shows its chooser button', async () => {
    await page.setContent(`<html><head><script src='${base}resources/rules.js'></script></head><body>` +
      `<form name='rule_form'><table><tr><td><select id='rule_type' name='rule_type' onChange='ruleTypeChanged()'>` +
      `<option value='1' selected>File Name</option><option value='11'>File Attributes</option>` +
      `<option value='14'>File Type</option></select></td></tr>` +
      `<tr><td><select id='rule_operator' name='rule_operator'><option value='0'>Equals</option>` +
      `<option value='20' selected>Wildcard</option></select></td></tr>` +
      `<tr><td><input type='text' id='rule_value' name='rule_value' value='*.txt'></td></tr>` +
      `<tr class='rule_chooser' data-rule-type='14' style='display: none;'><td>category</td></tr>` +
      `<tr class='rule_chooser' data-rule-type='11' style='display: none;'><td>attributes</td></tr>` +
      `</table></form></body></html>`);
    for (const [type, shown] of [['11', 'attributes'], ['14', 'category'], ['1', '']]) {
      await page.select('#rule_type', type);
      const found = await page.evaluate(() => [
        document.getElementById('rule_operator').value, document.getElementById('rule_value').value,
        [...document.querySelectorAll('tr.rule_chooser')].filter((r) => r.style.display !== 'none')
          .map((r) => r.textContent).join()].join('|'));
      if (found !== `0||${shown}`) throw new Error(`rule type ${type}: ${found}`);
    }
  }],
  ['the category chooser takes the categories of the chosen plug-in', async () => {
    await page.goto(base + 'chooser');
    const categories = () => page.evaluate(() =>
      [...document.getElementById('category').options].map((o) => o.value).join('|'));
    for (const [plugin, expected] of [['Shapes', 'Documents|<b>Bold&Co'], ['Empty', '']]) {
      await page.select('#plugin', plugin);
      await waitFor(`the categories of ${plugin}`, async () => (await categories()) === expected, 5000);
    }
  }],
];

const code = await runSteps(session, steps, {dependent: false});
await session.close();
server.close();
process.exit(code);
