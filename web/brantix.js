// The page: reads the controls, asks the engine (brantix-cli's own code in
// WebAssembly) and shows its answers. No rule of branches lives here.
'use strict';

// The engine's calls over a loaded module. Used by the page and, as text,
// by the image worker, so it refers to nothing outside itself.
function engineCalls(M) {
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const put = (text) => {
    const bytes = encoder.encode(text);
    const at = M._malloc(bytes.length + 1);
    M.HEAPU8.set(bytes, at);
    M.HEAPU8[at + bytes.length] = 0;
    return { at, size: bytes.length };
  };
  const read = (at, size) => decoder.decode(M.HEAPU8.subarray(at, at + size));
  const readZ = (at) => {
    const heap = M.HEAPU8;
    let end = at;
    while (heap[end] !== 0) ++end;
    return decoder.decode(heap.subarray(at, end));
  };
  // Strings in, the engine's text out; what was put is freed again.
  const call = (fn, texts, numbers) => {
    const put1 = texts.map(put);
    try {
      return fn(...put1.map((p) => p.at), ...(numbers || []));
    } finally {
      put1.forEach((p) => M._free(p.at));
    }
  };
  const clean = (text) => String(text).replace(/\0/g, '');
  return {
    // brantix-cli with these arguments and standard input; progress(done,
    // total) is called as a long command goes.
    run(args, input, progress) {
      const packed = put(args.map(clean).join('\0'));
      const stdin = put(input || '');
      M.onProgress = progress;
      try {
        const status = M._bx_run(packed.at, packed.size, stdin.at, stdin.size);
        return {
          status,
          out: read(M._bx_result(), M._bx_result_size()),
          err: read(M._bx_errors(), M._bx_errors_size()),
        };
      } finally {
        M.onProgress = undefined;
        M._free(packed.at);
        M._free(stdin.at);
      }
    },
    filterHexEntry(text, caret) {
      const filtered = readZ(call(M._bx_filter_hex_entry, [clean(text)], [caret]));
      return { text: filtered, caret: M._bx_caret() };
    },
    offsetText: (origin, destination) =>
      readZ(call(M._bx_offset_text, [origin, destination])),
    opcodeText: (offset, index, origin, destination) =>
      readZ(call((o, a, b, i) => M._bx_opcode_text(o, i, a, b), [offset, origin, destination], [index])),
    mnemonicList: () => readZ(M._bx_mnemonic_list()).split('\n').filter(Boolean),
    formNames: (isa) => readZ(call(M._bx_form_names, [isa])).split('\n').filter(Boolean),
    reach: (isa, arch, form, origin) => readZ(call(M._bx_reach, [isa, arch, clean(form), clean(origin)])),
    imageSummary: (file, base, choice) =>
      readZ(call(M._bx_image_summary, [clean(file), clean(base), clean(choice || '')])),
    FS: M.FS,
  };
}

// brantix-cli's messages as the page shows them: its severity and text,
// without the program's name.
function parseMessages(err) {
  return err.split('\n').filter(Boolean).map((line) => {
    const text = line.replace(/^brantix-cli: /, '');
    const severity = text.startsWith('warning:') ? 'warning' : 'error';
    return { severity, text };
  });
}

// The image worker: one engine of its own, fed the chosen file once and
// asked to find or patch in it. Runs as text in a worker made from a blob.
function imageWorkerMain() {
  let engine = null;
  let imageName = null;
  const ready = new Promise((resolve) => {
    self.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'init') {
        BrantixEngine({
          instantiateWasm(imports, done) {
            WebAssembly.instantiate(message.module, imports).then((instance) => done(instance, message.module));
            return {};
          },
          print() {},
          printErr() {},
        }).then((M) => {
          engine = engineCalls(M);
          engine.FS.mkdir('/files');
          engine.FS.mkdir('/out');
          engine.FS.chdir('/files');
          resolve();
        });
        return;
      }
      ready.then(() => handle(message));
    };
  });
  function handle(message) {
    const FS = engine.FS;
    if (message.type === 'image') {
      if (imageName !== null) FS.unlink(imageName);
      imageName = message.name;
      FS.writeFile(imageName, new Uint8Array(message.bytes));
      self.postMessage({ id: message.id, type: 'done' });
      return;
    }
    if (message.type === 'summary') {
      self.postMessage({ id: message.id, type: 'done', summary: engine.imageSummary(imageName, message.base, message.choice) });
      return;
    }
    if (message.type === 'run') {
      const result = engine.run(message.args, message.input, (done, total) => {
        self.postMessage({ id: message.id, type: 'progress', done, total });
      });
      let output = null;
      if (message.output) {
        try {
          if (result.status === 0) output = FS.readFile(message.output);
        } catch (e) {
          output = null;
        }
        try { FS.unlink(message.output); } catch (e) { /* nothing was written */ }
      }
      const transfer = output ? [output.buffer] : [];
      self.postMessage({ id: message.id, type: 'done', result, output }, transfer);
    }
  }
}

(function page() {
  const $ = (id) => document.getElementById(id);
  const el = {
    status: $('engine-status'),
    isa: $('isa'), arch: $('arch'), origin: $('origin'), destination: $('destination'),
    mnemonic: $('mnemonic'), form: $('form'), formNames: $('form-names'), operands: $('operands'),
    operandsLabel: $('operands-label'), offset: $('offset'), opcode: $('opcode'), reach: $('reach'),
    messages: $('messages'), announce: $('announce'), link: $('link'),
    decodeOrigin: $('decode-origin'), decodeOpcode: $('decode-opcode'), decodeResult: $('decode-result'),
    decodeMessages: $('decode-messages'),
    batchLines: $('batch-lines'), batchAnswers: $('batch-answers'), batchMessages: $('batch-messages'),
    image: $('image'), dropZone: $('drop-zone'), imageInfo: $('image-info'), base: $('base'),
    imageIsa: $('image-isa'), imageArch: $('image-arch'), destinations: $('destinations'),
    slice: $('image-slice'), part: $('image-part'),
    findCalls: $('find-calls'), findCount: $('find-count'), findVeneers: $('find-veneers'),
    find: $('find'), hits: $('find-hits'), patchLines: $('patch-lines'), patchOutput: $('patch-output'),
    patch: $('patch'), patchReport: $('patch-report'), download: $('patch-download'),
    summary: $('image-summary'), progress: $('progress'), cancel: $('cancel'), imageMessages: $('image-messages'), imageStatus: $('image-status'),
  };
  const DEFAULT_ARCH = { arm: 'armv7', thumb: 'armv7', a64: 'armv8' };
  const WINDOW_DEFAULT_ENTRY = 14; // "B", as the window opens
  // Larger files are refused before they are read: the page holds the image,
  // the engine's copy and the patched one in memory at once.
  const MAX_IMAGE_BYTES = 512 * 1024 * 1024;

  let engine = null;
  let wasmModule = null;

  function showMessages(list, messages) {
    list.replaceChildren(...messages.map((m) => {
      const item = document.createElement('li');
      item.className = m.severity;
      item.textContent = m.text;
      return item;
    }));
  }

  // The module's bytes: fetched over http(s); from file://, where Chromium
  // fetches nothing, from the script the build writes beside the .wasm.
  async function wasmBytes() {
    if (location.protocol !== 'file:') {
      const response = await fetch('brantix-engine.wasm');
      if (!response.ok) throw new Error(`brantix-engine.wasm: ${response.status}`);
      return response.arrayBuffer();
    }
    await new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'brantix-wasm.js';
      script.onload = resolve;
      script.onerror = () => reject(new Error('brantix-wasm.js could not be loaded'));
      document.head.append(script);
    });
    const text = atob(self.brantixWasmBase64);
    delete self.brantixWasmBase64;
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // Emscripten's loader is the next deferred script: there by the time the
  // document's content is loaded, while the module's bytes load meanwhile.
  const loaderThere = new Promise((resolve) => {
    if (typeof BrantixEngine !== 'undefined') resolve();
    else document.addEventListener('DOMContentLoaded', resolve, { once: true });
  });

  async function loadEngine() {
    const compiled = wasmBytes().then((bytes) => WebAssembly.compile(bytes));
    await loaderThere;
    wasmModule = await compiled;
    const M = await BrantixEngine({
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(wasmModule, imports).then((instance) => done(instance, wasmModule));
        return {};
      },
      print() {},
      printErr() {},
    });
    return engineCalls(M);
  }

  // ---- The calculator -------------------------------------------------

  const isaOf = () => el.isa.value;
  const archOf = () => el.arch.value;
  const windowMode = () => isaOf() === 'arm';

  // The mnemonic and operands as brantix-cli takes them.
  function formWords() {
    if (windowMode()) return [el.mnemonic.options[el.mnemonic.selectedIndex]?.text || 'B'];
    const words = `${el.form.value} ${el.operands.value}`.trim().split(/\s+/).filter(Boolean);
    return words;
  }

  function setMnemonicControls() {
    const arm = windowMode();
    el.mnemonic.hidden = !arm;
    el.form.hidden = arm;
    el.operands.hidden = arm;
    el.operandsLabel.hidden = arm;
    $('mnemonic-label').htmlFor = arm ? 'mnemonic' : 'form';
    if (!arm) {
      el.formNames.replaceChildren(...engine.formNames(isaOf()).map((name) => {
        const option = document.createElement('option');
        option.value = name;
        return option;
      }));
      if (!el.form.value) el.form.value = 'B';
    }
  }

  // The window's entry rule on the field that changed: upper case as its
  // fields make it, then only hex digits, the caret moved back by as many.
  function applyHexEntry(field) {
    const upper = field.value.toUpperCase();
    const caret = field.selectionStart ?? upper.length;
    const entry = engine.filterHexEntry(upper, caret);
    if (entry.text !== field.value) {
      field.value = entry.text;
      const at = Math.max(0, entry.caret);
      field.setSelectionRange(at, at);
    }
  }

  function showReach() {
    const words = formWords();
    const origin = el.origin.value;
    const answer = words.length && origin ? engine.reach(isaOf(), archOf(), words.join(' '), origin) : '!';
    if (answer.startsWith('!')) {
      el.reach.textContent = '';
      return;
    }
    const [first, last, multiple] = answer.split(' ');
    const top = isaOf() === 'a64' ? 'FFFFFFFFFFFFFFFF' : 'FFFFFFFF';
    const wraps = BigInt(`0x${first}`) > BigInt(`0x${last}`);
    const range = wraps ? `${first} to ${top} and 0 to ${last}` : `${first} to ${last}`;
    el.reach.textContent = `Reach: ${range}, a multiple of ${multiple}`;
  }

  // The window's fields from its own rules, and what brantix-cli --check says
  // of the same branch; for Thumb and AArch64, brantix-cli's exact answer.
  function showAnswer(result, messages) {
    el.offset.value = result.offset;
    el.opcode.value = result.opcode;
    showMessages(el.messages, messages);
    const error = messages.find((m) => m.severity === 'error');
    el.announce.textContent = error ? error.text
      : result.opcode ? `Offset ${result.offset}, opcode ${result.opcode}` : '';
  }

  function cliArgs() {
    const args = ['--isa', isaOf(), '--arch', archOf(), '--check'];
    if (windowMode()) args.push('--lenient');
    return args;
  }

  function cliAnswer() {
    const origin = el.origin.value;
    const destination = el.destination.value;
    if (!origin || !destination) return null;
    const words = formWords();
    if (!words.length) return null;
    return engine.run([...cliArgs(), '--', origin, destination, ...words]);
  }

  // After a change of an address field, or of the set, core or form.
  function recompute() {
    showReach();
    if (windowMode()) {
      const origin = el.origin.value;
      const destination = el.destination.value;
      const offset = engine.offsetText(origin, destination);
      const opcode = engine.opcodeText(offset, el.mnemonic.selectedIndex, origin, destination);
      const answer = cliAnswer();
      const messages = answer ? parseMessages(answer.err) : [];
      if (answer && answer.status !== 0) showAnswer({ offset: '', opcode: '' }, messages);
      else showAnswer({ offset, opcode }, messages);
    } else {
      const answer = cliAnswer();
      if (!answer) {
        showAnswer({ offset: '', opcode: '' }, []);
      } else if (answer.status !== 0) {
        showAnswer({ offset: '', opcode: '' }, parseMessages(answer.err));
      } else {
        const [offset, opcode] = answer.out.trim().split(' ');
        showAnswer({ offset, opcode }, parseMessages(answer.err));
      }
    }
    writeFragment();
  }

  // The window's mnemonic choice: only the opcode, from what the offset
  // field holds now, then the focus on the opcode with its text selected.
  function mnemonicChosen() {
    showReach();
    const origin = el.origin.value;
    const destination = el.destination.value;
    const opcode = engine.opcodeText(el.offset.value, el.mnemonic.selectedIndex, origin, destination);
    const answer = cliAnswer();
    const messages = answer ? parseMessages(answer.err) : [];
    if (answer && answer.status !== 0) showAnswer({ offset: '', opcode: '' }, messages);
    else showAnswer({ offset: el.offset.value, opcode }, messages);
    writeFragment();
    el.opcode.focus();
    el.opcode.select();
  }

  // ---- The link -------------------------------------------------------

  let applyingFragment = false;

  function writeFragment() {
    if (applyingFragment) return;
    const params = new URLSearchParams();
    params.set('isa', isaOf());
    if (archOf() !== DEFAULT_ARCH[isaOf()]) params.set('arch', archOf());
    if (el.origin.value) params.set('origin', el.origin.value);
    if (el.destination.value) params.set('dest', el.destination.value);
    params.set('m', formWords().join(' '));
    const fragment = `#${params.toString().replace(/\+/g, '%20')}`;
    el.link.href = fragment;
    if (location.hash !== fragment) history.replaceState(null, '', fragment);
  }

  function readFragment() {
    const params = new URLSearchParams(location.hash.slice(1));
    applyingFragment = true;
    try {
      const isa = (params.get('isa') || '').toLowerCase();
      if (['arm', 'thumb', 'a64'].includes(isa)) el.isa.value = isa;
      const arch = (params.get('arch') || '').toLowerCase();
      el.arch.value = ['armv4t', 'armv5', 'armv7', 'armv8'].includes(arch) ? arch : DEFAULT_ARCH[isaOf()];
      setMnemonicControls();
      for (const [key, field] of [['origin', el.origin], ['dest', el.destination]]) {
        field.value = params.get(key) || '';
        field.setSelectionRange(field.value.length, field.value.length);
        applyHexEntry(field);
      }
      const m = (params.get('m') || '').trim().split(/\s+/).filter(Boolean);
      if (windowMode()) {
        const wanted = (m[0] || 'B').toUpperCase();
        const index = [...el.mnemonic.options].findIndex((o) => o.text === wanted);
        el.mnemonic.selectedIndex = index >= 0 ? index : WINDOW_DEFAULT_ENTRY;
      } else if (m.length) {
        el.form.value = m[0];
        el.operands.value = m.slice(1).join(' ');
      }
    } finally {
      applyingFragment = false;
    }
    const hasAddress = el.origin.value || el.destination.value;
    if (hasAddress || !windowMode()) recompute();
    else {
      showReach();
      writeFragment();
    }
  }

  // ---- Decode and batch -----------------------------------------------

  function decode() {
    const origin = el.decodeOrigin.value.trim();
    const opcode = el.decodeOpcode.value.trim();
    if (!origin || !opcode) {
      el.decodeResult.value = '';
      showMessages(el.decodeMessages, []);
      return;
    }
    const answer = engine.run(['--isa', isaOf(), '--arch', archOf(), 'decode', '--', origin,
      ...opcode.split(/\s+/)]);
    el.decodeResult.value = answer.status === 0 ? answer.out.trim() : '';
    showMessages(el.decodeMessages, parseMessages(answer.err));
  }

  function batch() {
    const text = el.batchLines.value;
    if (!text) {
      el.batchAnswers.textContent = '';
      showMessages(el.batchMessages, []);
      return;
    }
    const answer = engine.run(['--isa', isaOf(), '--arch', archOf(), '-'], text);
    el.batchAnswers.textContent = answer.out;
    showMessages(el.batchMessages, parseMessages(answer.err));
  }

  // ---- Copying --------------------------------------------------------

  async function copyText(button, text) {
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      const area = document.createElement('textarea');
      area.value = text;
      document.body.append(area);
      area.select();
      document.execCommand('copy');
      area.remove();
    }
    const label = button.dataset.label || button.textContent;
    button.dataset.label = label;
    button.textContent = 'Copied';
    button.setAttribute('aria-label', `${label}: copied`);
    setTimeout(() => {
      button.textContent = label;
      button.removeAttribute('aria-label');
    }, 1500);
  }

  document.addEventListener('click', (event) => {
    const button = event.target.closest('button.copy');
    if (!button) return;
    const source = $(button.dataset.copy);
    const text = button.dataset.text ?? (source ? (source.value ?? source.textContent) : '');
    copyText(button, text);
  });

  // ---- Images: find and patch, in a worker ----------------------------

  let worker = null;
  let workerFile = null; // the file the worker holds
  let chosenFile = null;
  let nextId = 1;
  const pending = new Map();

  function workerSource() {
    // The engine's loader and this page's calls, as the worker's own script.
    return `'use strict';\nvar _scriptDir;\nvar BrantixEngine = ${BrantixEngine.toString()};\n`
      + `${engineCalls.toString()}\n(${imageWorkerMain.toString()})();\n`;
  }

  function startWorker() {
    const url = URL.createObjectURL(new Blob([workerSource()], { type: 'text/javascript' }));
    worker = new Worker(url);
    URL.revokeObjectURL(url);
    worker.onmessage = (event) => {
      if (event.data.type === 'progress') {
        showProgress(event.data.done, event.data.total);
        return;
      }
      const done = pending.get(event.data.id);
      pending.delete(event.data.id);
      if (done) done.resolve(event.data);
    };
    worker.postMessage({ type: 'init', module: wasmModule });
    workerFile = null;
  }

  function ask(message, transfer) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      worker.postMessage({ ...message, id }, transfer || []);
    });
  }

  // The bar shows the share done; the status line, which screen readers
  // announce, says it only at each quarter.
  let busyWhat = '';
  let announcedQuarter = 0;
  function showProgress(done, total) {
    if (busyCount === 0 || !(total > 0)) return;
    el.progress.max = total;
    el.progress.value = done;
    const percent = Math.floor((done / total) * 100);
    el.progress.setAttribute('aria-valuetext', `${percent}%`);
    const quarter = Math.floor((done / total) * 4);
    if (quarter > announcedQuarter && quarter < 4) {
      announcedQuarter = quarter;
      el.imageStatus.textContent = `${busyWhat} ${quarter * 25}%`;
    }
  }

  let busyCount = 0;
  function busy(on, what) {
    busyCount = Math.max(0, busyCount + (on ? 1 : -1));
    const shown = busyCount > 0;
    el.progress.hidden = !shown;
    el.cancel.hidden = !shown;
    el.find.disabled = shown;
    el.patch.disabled = shown;
    if (on) {
      el.progress.removeAttribute('value');
      el.progress.removeAttribute('aria-valuetext');
      busyWhat = what;
      announcedQuarter = 0;
      el.imageStatus.textContent = what;
    }
  }

  let reading = null; // the FileReader at work, if any
  let lastAction = null; // the button whose work Cancel ends
  el.cancel.addEventListener('click', () => {
    if (reading) reading.abort();
    reading = null;
    if (worker) worker.terminate();
    worker = null;
    workerFile = null;
    fileReading = null;
    for (const { reject } of pending.values()) reject(new Error('cancelled'));
    pending.clear();
    busyCount = 1;
    busy(false);
    el.imageStatus.textContent = 'Cancelled.';
    // The focus back where the work was asked for, not lost with the button.
    (lastAction || el.find).focus();
  });

  function readWithProgress(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reading = reader;
      reader.onprogress = (event) => {
        if (event.lengthComputable) showProgress(event.loaded, event.total);
      };
      reader.onload = () => {
        reading = null;
        resolve(reader.result);
      };
      reader.onerror = () => {
        reading = null;
        reject(reader.error);
      };
      reader.onabort = () => reject(new Error('cancelled'));
      reader.readAsArrayBuffer(file);
    });
  }

  const mib = (bytes) => `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;

  function chooseFile(file) {
    chosenFile = null;
    showMessages(el.imageMessages, []);
    el.hits.replaceChildren();
    el.patchReport.textContent = '';
    el.summary.textContent = '';
    el.download.hidden = true;
    showChoices(el.slice, []);
    showChoices(el.part, []);
    if (!file) {
      el.imageInfo.textContent = '';
      return;
    }
    if (file.size > MAX_IMAGE_BYTES) {
      el.imageInfo.textContent = '';
      showMessages(el.imageMessages, [{
        severity: 'error',
        text: `error: ${file.name} is ${mib(file.size)}; the page holds images up to ${mib(MAX_IMAGE_BYTES)}: use brantix-cli for it`,
      }]);
      return;
    }
    chosenFile = file;
    el.imageInfo.textContent = `${file.name}, ${file.size} bytes`;
    summarize();
  }

  // The chosen file in the worker's file system, read once per choice.
  let fileReading = null;
  async function imageInWorker() {
    if (!chosenFile) throw new Error('choose an image first');
    // Started on first use: the calculator is interactive sooner.
    if (!worker) startWorker();
    if (workerFile === chosenFile) return;
    if (fileReading && fileReading.file === chosenFile) {
      await fileReading.done;
      return;
    }
    const file = chosenFile;
    const done = (async () => {
      busy(true, `Reading ${file.name}…`);
      try {
        const bytes = await readWithProgress(file);
        if (!worker) throw new Error('cancelled');
        el.progress.removeAttribute('value');
        await ask({ type: 'image', name: file.name, bytes }, [bytes]);
        workerFile = file;
      } finally {
        busy(false);
      }
    })();
    fileReading = { file, done };
    await done;
  }

  // A fat Mach-O file's slices and a DS ROM's parts: a list shown only
  // for a file that has them, its label with it.
  function showChoices(select, entries) {
    const label = document.querySelector(`label[for="${select.id}"]`);
    const kept = select.value;
    select.replaceChildren(...entries.map(([value, text]) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = text;
      return option;
    }));
    if (entries.some(([value]) => value === kept)) select.value = kept;
    select.hidden = entries.length === 0;
    label.hidden = select.hidden;
  }

  // The part of the file chosen, as the engine's summary takes it.
  function imageChoice() {
    if (!el.slice.hidden && el.slice.value) return `slice ${el.slice.value}`;
    if (!el.part.hidden && el.part.value !== 'arm9') return el.part.value;
    return '';
  }

  // What the image room reads in a file: its kind and segments.
  async function summarize() {
    try {
      await imageInWorker();
      const file = chosenFile;
      const choice = imageChoice();
      const reply = await ask({ type: 'summary', base: el.base.value.trim(), choice });
      if (file !== chosenFile) return;
      const newline = reply.summary.indexOf('\n');
      const [kind, ...names] = reply.summary.slice(0, newline).split(' ').filter(Boolean);
      const text = reply.summary.slice(newline + 1);
      showChoices(el.slice, kind === 'slice' ? names.map((name) => [name, name]) : []);
      showChoices(el.part, kind === 'overlay'
        ? [['arm9', 'ARM9'], ['arm7', 'ARM7'], ...names.map((id) => [`overlay ${id}`, `ARM9 overlay ${id}`])] : []);
      // A fat file with several ARM slices is read in the first one listed.
      if (imageChoice() !== choice) {
        summarize();
        return;
      }
      el.summary.textContent = text.startsWith('!') ? text.slice(1) : text;
      if (busyCount === 0) el.imageStatus.textContent = `Read ${file.name}.`;
    } catch (e) {
      if (e.message !== 'cancelled') el.summary.textContent = '';
    }
  }

  function imageOptions() {
    const args = [];
    if (el.imageIsa.value) args.push('--isa', el.imageIsa.value);
    if (el.imageArch.value) args.push('--arch', el.imageArch.value);
    if (el.base.value.trim()) args.push('--base', el.base.value.trim());
    const choice = imageChoice();
    if (choice.startsWith('slice ')) args.push('--slice', choice.slice(6));
    else if (choice.startsWith('overlay ')) args.push('--overlay', choice.slice(8));
    else if (choice === 'arm7') args.push('--arm7');
    return args;
  }

  async function runOnImage(what, message) {
    const failed = (e) => {
      if (e.message !== 'cancelled') {
        showMessages(el.imageMessages, [{ severity: 'error', text: `error: ${e.message}` }]);
      }
      return null;
    };
    try {
      await imageInWorker();
    } catch (e) {
      return failed(e);
    }
    busy(true, what);
    try {
      return await ask(message);
    } catch (e) {
      return failed(e);
    } finally {
      busy(false);
    }
  }

  el.find.addEventListener('click', async () => {
    showMessages(el.imageMessages, []);
    el.imageStatus.textContent = '';
    lastAction = el.find;
    el.hits.replaceChildren();
    const destinations = el.destinations.value.trim().split(/\s+/).filter(Boolean);
    if (!chosenFile) {
      showMessages(el.imageMessages, [{ severity: 'error', text: 'error: choose an image first' }]);
      return;
    }
    const options = [];
    if (el.findCalls.checked) options.push('--calls');
    if (el.findCount.checked) options.push('--count');
    if (el.findVeneers.checked) options.push('--through-veneers');
    const reply = await runOnImage(`Finding in ${chosenFile.name}…`, {
      type: 'run', args: [...imageOptions(), ...options, 'find', '--', chosenFile.name, ...destinations], input: '',
    });
    if (!reply) return;
    const { result } = reply;
    const lines = result.out.split('\n').filter(Boolean);
    el.hits.replaceChildren(...lines.map((line) => {
      const item = document.createElement('li');
      const text = document.createElement('span');
      text.textContent = line;
      const copy = document.createElement('button');
      copy.type = 'button';
      copy.className = 'copy';
      copy.textContent = 'Copy';
      copy.dataset.text = line;
      copy.setAttribute('aria-label', `Copy ${line}`);
      item.append(text, copy);
      return item;
    }));
    showMessages(el.imageMessages, parseMessages(result.err));
    // find's status is grep's: 1 is no hit, 2 an error.
    el.imageStatus.textContent = result.status === 2 ? 'Find failed.'
      : el.findCount.checked ? 'Counted.' : `${lines.length} found.`;
  });

  const EXTENSIONS = { ips: '.ips', ips32: '.ips', pchtxt: '.pchtxt' };
  let downloadUrl = null;

  el.patch.addEventListener('click', async () => {
    showMessages(el.imageMessages, []);
    el.imageStatus.textContent = '';
    lastAction = el.patch;
    el.patchReport.textContent = '';
    el.download.hidden = true;
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
    if (!chosenFile) {
      showMessages(el.imageMessages, [{ severity: 'error', text: 'error: choose an image first' }]);
      return;
    }
    const format = el.patchOutput.value;
    const stem = chosenFile.name.replace(/\.[^.]*$/, '') || chosenFile.name;
    const name = format ? `${stem}${EXTENSIONS[format]}` : `patched-${chosenFile.name}`;
    const output = `/out/${name}`;
    const args = [...imageOptions(), 'patch', '-o', output];
    if (format) args.push('--format', format);
    args.push('--', chosenFile.name);
    const reply = await runOnImage(`Patching ${chosenFile.name}…`, {
      type: 'run', args, input: el.patchLines.value, output,
    });
    if (!reply) return;
    const { result } = reply;
    el.patchReport.textContent = result.out;
    showMessages(el.imageMessages, parseMessages(result.err));
    if (result.status === 0 && reply.output) {
      downloadUrl = URL.createObjectURL(new Blob([reply.output], { type: 'application/octet-stream' }));
      el.download.href = downloadUrl;
      el.download.download = name;
      el.download.textContent = `Download ${name}`;
      el.download.hidden = false;
      el.imageStatus.textContent = `Patched: ${name} is ready to download.`;
    } else {
      el.imageStatus.textContent = 'Nothing was patched.';
    }
  });

  el.image.addEventListener('change', () => chooseFile(el.image.files[0] || null));
  for (const control of [el.base, el.slice, el.part]) {
    control.addEventListener('change', () => { if (chosenFile) summarize(); });
  }
  el.dropZone.addEventListener('dragover', (event) => {
    event.preventDefault();
    el.dropZone.classList.add('over');
  });
  el.dropZone.addEventListener('dragleave', () => el.dropZone.classList.remove('over'));
  el.dropZone.addEventListener('drop', (event) => {
    event.preventDefault();
    el.dropZone.classList.remove('over');
    const file = event.dataTransfer.files[0];
    if (file) chooseFile(file);
  });

  // ---- Start ----------------------------------------------------------

  async function start() {
    try {
      engine = await loadEngine();
    } catch (e) {
      el.status.textContent = `The engine could not be loaded: ${e.message}`;
      return;
    }
    el.mnemonic.replaceChildren(...engine.mnemonicList().map((entry) => {
      const option = document.createElement('option');
      option.textContent = entry;
      return option;
    }));
    el.mnemonic.selectedIndex = WINDOW_DEFAULT_ENTRY;

    for (const field of [el.origin, el.destination]) {
      field.addEventListener('input', () => {
        applyHexEntry(field);
        recompute();
      });
    }
    for (const field of [el.origin, el.destination, el.opcode]) {
      field.addEventListener('focus', () => field.select());
    }
    el.mnemonic.addEventListener('change', mnemonicChosen);
    el.isa.addEventListener('change', () => {
      el.arch.value = DEFAULT_ARCH[isaOf()];
      setMnemonicControls();
      recompute();
      decode();
      batch();
    });
    el.arch.addEventListener('change', () => {
      recompute();
      decode();
      batch();
    });
    el.form.addEventListener('input', recompute);
    el.operands.addEventListener('input', recompute);
    el.decodeOrigin.addEventListener('input', decode);
    el.decodeOpcode.addEventListener('input', decode);
    el.batchLines.addEventListener('input', batch);
    window.addEventListener('hashchange', readFragment);
    readFragment();
    el.status.textContent = 'Ready.';
    document.body.dataset.ready = 'true';
    performance.mark('brantix-ready');
  }

  start();
})();
