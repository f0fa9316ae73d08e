// The check page: sends the names to the service's streaming API and shows
// each result as it is decided. Every text that comes from a user or a
// registry is set with textContent, never parsed as markup.
'use strict';

(function () {
  const english = document.documentElement.lang.startsWith('en');
  const words = english ? {
    free: 'free', taken: 'taken', unknown: 'unknown', invalid: 'invalid', pending: 'pending',
    verdicts: { free: 'free', taken: 'taken', unknown: 'unknown', invalid: 'invalid' },
    noNames: 'Type at least one name.', noSuffix: 'Tick or type at least one suffix.',
    tooMany: (n, max) => `${n} names: at most ${max} a search.`,
    running: (done, total) => `Checking… ${done} of ${total}`,
    finished: (total) => `Done: ${total} domains.`,
    stopped: (done, total) => `Stopped: ${done} of ${total} checked.`,
    failed: 'The service could not be reached.', copied: (n) => `${n} free domains copied.`,
    busy: (s) => `The service is busy; try again in ${s} s.`,
  } : {
    free: '可注册', taken: '已注册', unknown: '未知', invalid: '无效', pending: '待查',
    verdicts: { free: '可注册', taken: '已注册', unknown: '未知', invalid: '无效' },
    noNames: '请至少输入一个域名。', noSuffix: '请至少选择或输入一个后缀。',
    tooMany: (n, max) => `共 ${n} 个名称，每次最多 ${max} 个。`,
    running: (done, total) => `查询中… ${done} / ${total}`,
    finished: (total) => `完成：共 ${total} 个域名。`,
    stopped: (done, total) => `已停止：查了 ${done} / ${total}。`,
    failed: '无法连接查询服务。', copied: (n) => `已复制 ${n} 个可注册域名。`,
    busy: (s) => `服务繁忙，请 ${s} 秒后再试。`,
  };
  const kMaxNames = 10000;
  const kVerdicts = ['free', 'taken', 'unknown', 'invalid'];

  const form = document.getElementById('search');
  const namesBox = form.elements.names;
  const extraBox = form.elements['tld-extra'];
  const startButton = form.querySelector('button[type=submit]');
  const stopButton = document.getElementById('stop');
  const statusLine = document.getElementById('status');
  const countsBox = document.getElementById('counts');
  const table = document.getElementById('results');
  const body = table.tBodies[0];
  const freeOnly = document.getElementById('free-only');

  let results = [];        // by input index, for the CSV and the copy
  let shown = [];          // the rows on the page, by input index
  let lastShown = -1;      // the highest input index on the page
  let waiting = [];        // decided, not yet on the page
  let frameAsked = false;
  let counts = {};
  let total = 0;
  let received = 0;
  let running = null;      // the AbortController of the search in progress

  function resetCounts() {
    counts = { free: 0, taken: 0, unknown: 0, invalid: 0 };
  }

  function showStatus(text, error) {
    statusLine.textContent = text;
    statusLine.classList.toggle('error', !!error);
  }

  function showCounts() {
    const parts = kVerdicts.map((v) => [v, counts[v]]);
    if (total > received) {
      parts.push(['pending', total - received]);
    }
    const fragment = document.createDocumentFragment();
    for (const [verdict, n] of parts) {
      const span = document.createElement('span');
      span.className = verdict;
      span.dataset.verdict = verdict;
      span.append(words[verdict] + ' ');
      const number = document.createElement('b');
      number.textContent = String(n);
      span.append(number);
      fragment.append(span);
    }
    countsBox.replaceChildren(fragment);
  }

  function rowFor(result) {
    const row = document.createElement('tr');
    row.dataset.domain = result.domain;
    row.dataset.verdict = result.verdict;
    const cells = [result.domain, words.verdicts[result.verdict] || result.verdict,
                   result.source === 'none' ? '-' : result.source, result.reason];
    for (const text of cells) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    // The reason may be cut short by its column: the whole of it on hover.
    row.lastChild.title = result.reason;
    return row;
  }

  // All rows decided since the last frame go in at once, in input order (as
  // the command line lists them): one layout a frame however fast the
  // results come. Most come in order and join the end in one fragment; one
  // decided late goes before the next row already shown.
  function flush() {
    frameAsked = false;
    if (waiting.length === 0) {
      return;
    }
    waiting.sort((a, b) => a.index - b.index);
    const tail = document.createDocumentFragment();
    for (const result of waiting) {
      const row = rowFor(result);
      shown[result.index] = row;
      if (result.index > lastShown) {
        tail.append(row);
        lastShown = result.index;
      } else {
        let next = result.index + 1;
        while (!shown[next]) {
          next += 1;
        }
        body.insertBefore(row, shown[next]);
      }
    }
    waiting = [];
    body.append(tail);
    showCounts();
    if (running) {
      showStatus(words.running(received, total));
    }
  }

  function take(result) {
    results[result.index] = result;
    counts[result.verdict] = (counts[result.verdict] || 0) + 1;
    received += 1;
    waiting.push(result);
    if (!frameAsked) {
      frameAsked = true;
      requestAnimationFrame(flush);
    }
  }

  function chosenSuffixes() {
    const suffixes = [];
    for (const box of form.querySelectorAll('input[name=tld]:checked')) {
      suffixes.push(box.value);
    }
    for (const typed of extraBox.value.split(/[\s,，]+/)) {
      const suffix = typed.trim().replace(/^\.+/, '').toLowerCase();
      if (suffix && !suffixes.includes(suffix)) {
        suffixes.push(suffix);
      }
    }
    return suffixes;
  }

  // A preset ticks the boxes it names, clears the others, and types the
  // rest of its suffixes into the free-text field.
  function applyPreset(button) {
    const suffixes = button.dataset.tlds.split(',');
    const boxed = [];
    for (const box of form.querySelectorAll('input[name=tld]')) {
      box.checked = suffixes.includes(box.value);
      boxed.push(box.value);
    }
    extraBox.value = suffixes.filter((s) => !boxed.includes(s)).join(', ');
  }

  function chosenNames() {
    return namesBox.value.split(/\r?\n/).map((line) => line.trim())
      .filter((line) => line !== '' && !line.startsWith('#'));
  }

  function finish(text, error) {
    flush();
    running = null;
    startButton.disabled = false;
    stopButton.disabled = true;
    showCounts();
    showStatus(text, error);
  }

  async function explainRefusal(response) {
    if (response.status === 429 || response.status === 503) {
      return words.busy(response.headers.get('Retry-After') || '?');
    }
    try {
      const answer = await response.json();
      return answer.error.message;
    } catch (e) {
      return response.status + ' ' + response.statusText;
    }
  }

  async function start(event) {
    event.preventDefault();
    if (running) {
      return;
    }
    const names = chosenNames();
    const tlds = chosenSuffixes();
    if (names.length === 0) {
      showStatus(words.noNames, true);
      return;
    }
    if (tlds.length === 0) {
      showStatus(words.noSuffix, true);
      return;
    }
    if (names.length > kMaxNames) {
      showStatus(words.tooMany(names.length, kMaxNames), true);
      return;
    }
    results = [];
    shown = [];
    lastShown = -1;
    waiting = [];
    received = 0;
    total = 0;
    resetCounts();
    body.replaceChildren();
    const controller = new AbortController();
    running = controller;
    startButton.disabled = true;
    stopButton.disabled = false;
    showStatus(words.running(0, '…'));
    let response;
    try {
      response = await fetch('/api/check/stream', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'Accept': 'application/x-ndjson' },
        body: JSON.stringify({ names, tlds }),
        signal: controller.signal,
        credentials: 'same-origin',
      });
    } catch (e) {
      if (running === controller) {
        finish(words.failed, true);
      }
      return;
    }
    if (!response.ok) {
      const why = await explainRefusal(response);
      if (running === controller) {
        finish(why, true);
      }
      return;
    }
    total = Number(response.headers.get('Vorquel-Domains')) || 0;
    showCounts();
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let rest = '';
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) {
          break;
        }
        rest += decoder.decode(value, { stream: true });
        const lines = rest.split('\n');
        rest = lines.pop();
        for (const line of lines) {
          if (line.trim() !== '') {
            take(JSON.parse(line));
          }
        }
      }
    } catch (e) {
      if (running !== controller) {
        return;  // stopped: the reader was cancelled on purpose
      }
      finish(words.failed, true);
      return;
    }
    if (running === controller) {
      finish(words.finished(total));
    }
  }

  function stop() {
    if (!running) {
      return;
    }
    const controller = running;
    running = null;
    controller.abort();
    finish(words.stopped(received, total));
  }

  function inInputOrder() {
    return results.filter((r) => r !== undefined);
  }

  // The command line's CSV: the same columns, quoting and line ends. A cell
  // that a spreadsheet would run as a formula gets a leading ', and control
  // characters are replaced, as the command line does.
  const FORMULA_STARTS = '=+-@\t\r';
  function csvField(text) {
    const raw = text === null || text === undefined ? '' : String(text);
    const guarded = raw !== '' && FORMULA_STARTS.includes(raw[0]) ? "'" : '';
    const value = guarded + raw.replace(/[\u0000-\u001f\u007f-\u009f]/g, '\ufffd');
    if (/[",\r\n]/.test(value) || value.startsWith(' ') || value.endsWith(' ')) {
      return '"' + value.replace(/"/g, '""') + '"';
    }
    return value;
  }

  function downloadCsv() {
    let text = 'domain,ascii,verdict,source,reason\r\n';
    for (const r of inInputOrder()) {
      text += [r.domain, r.ascii, r.verdict, r.source, r.reason].map(csvField).join(',') + '\r\n';
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
    link.download = 'vorquel-results.csv';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  async function copyFree() {
    const free = inInputOrder().filter((r) => r.verdict === 'free').map((r) => r.domain);
    const text = free.join('\n') + (free.length ? '\n' : '');
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      // Without a secure context (http on a LAN address) the clipboard API
      // is missing: copy through a selected text box instead.
      const box = document.createElement('textarea');
      box.value = text;
      document.body.append(box);
      box.select();
      document.execCommand('copy');
      box.remove();
    }
    showStatus(words.copied(free.length));
  }

  for (const button of form.querySelectorAll('button.preset')) {
    button.addEventListener('click', () => applyPreset(button));
  }
  form.addEventListener('submit', start);
  stopButton.addEventListener('click', stop);
  freeOnly.addEventListener('change', () => table.classList.toggle('free-only', freeOnly.checked));
  document.getElementById('download-csv').addEventListener('click', downloadCsv);
  document.getElementById('copy-free').addEventListener('click', copyFree);
  resetCounts();
  showCounts();
})();
