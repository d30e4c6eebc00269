// The script put into every document of a WebView. In a document of a trusted
// origin it defines window.external, whose members call the host through a
// synchronous request to the bridge scheme, a VBArray for the arrays the host
// returns, ActiveXObject and the objects of <object classid="clsid:...">
// elements with their events. In any other document it does nothing.
#include "platform/browser/bridge.h"

namespace platform::browser::detail {

// The body is only a fragment and runs only inside the wrapper that BridgeScript adds. It reads
// CFG (server, local, serverAbsent, scheme, view, token, events), and its early return after the
// trust check is legal only inside a function. Every call to the host is a synchronous GET on
// CFG.scheme carrying v, t and the document id d. The id is 16 random bytes written as 32
// lowercase hex digits, which the host's document-id check (lowercase hex, at most 64 characters)
// accepts. Answers are JSON: e and s carry scripts, ok/hr/msg an error, r a value, h a handle and
// b a binding number.
static const char kScriptBody[] = R"JS(
  var loc = window.location;
  function trusted() {
    if (CFG.server && loc.origin === CFG.server) return true;
    if (CFG.local && loc.protocol === 'file:') {
      var path;
      try { path = decodeURIComponent(loc.pathname); } catch (e) { return false; }
      return path.indexOf(CFG.local) === 0 && path.indexOf('/../') < 0;
    }
    return false;
  }
  if (!trusted()) return;

  // The program's local pages learn the configured server's origin (they
  // address its pictures and pages by it); empty when none is configured or
  // the program runs without it.
  if (loc.protocol === 'file:') {
    Object.defineProperty(window, 'fennimarServer',
                          {value: CFG.serverAbsent ? '' : (CFG.server || ''), enumerable: false});
  }

  // Taken now, so that a page replacing them cannot break the bridge.
  var XHR = window.XMLHttpRequest, stringify = JSON.stringify, parse = JSON.parse;
  var enc = window.encodeURIComponent, geval = window.eval, ErrorC = window.Error;
  var TypeErrorC = window.TypeError, RangeErrorC = window.RangeError;
  var WeakMapC = window.WeakMap, ProxyC = window.Proxy, freeze = Object.freeze;
  var defineProperty = Object.defineProperty, objectProto = Object.prototype;
  var ReflectC = window.Reflect;
  var logError = window.console && window.console.error ? window.console.error.bind(window.console)
                                                        : function () {};

  var bytes = new Uint8Array(16);
  window.crypto.getRandomValues(bytes);
  var doc = '';
  for (var b = 0; b < bytes.length; b++) doc += (bytes[b] < 16 ? '0' : '') + bytes[b].toString(16);

  function send(op, query) {
    var x = new XHR();
    x.open('GET', CFG.scheme + ':' + op + '?v=' + CFG.view + '&t=' + CFG.token + '&d=' + doc + query,
           false);
    x.send(null);
    var r = parse(x.responseText);
    // Scripts the host held for this page while it waited for another
    // page's call: they come first, whatever the request was.
    runScripts(r.e);
    return r;
  }

  // A numbered script is one the host also handed to the engine, which runs
  // it only once this page's script is done; it runs here in its turn, once
  // (the engine's copy sees its number taken). It belongs to the top
  // document: a frame leaves it to the engine.
  var RUN = '__fennimarScriptsRun';
  function runScripts(scripts) {
    scripts = scripts || [];
    for (var k = 0; k < scripts.length; k++) {
      var script = scripts[k];
      if (typeof script !== 'string') {
        var n = script[0];
        if (window !== window.top || (window[RUN] || 0) >= n) continue;
        if (!(RUN in window)) defineProperty(window, RUN, {value: 0, writable: true});
        window[RUN] = n;
        script = script[1];
      }
      try { geval(script); } catch (e) { logError(e); }
    }
  }

  function scriptError(Ctor, number, text) {
    var e = new Ctor(text);
    e.number = number;
    e.description = text;
    return e;
  }

  // Arrays from the host behave like the safe arrays IE hands its pages.
  var items = new WeakMapC();
  function valuesOf(o) {
    var v = (o !== null && (typeof o === 'object' || typeof o === 'function')) ? items.get(o) : undefined;
    if (!v) throw scriptError(TypeErrorC, -2146823275, 'VBArray expected');
    return v;
  }
  function checkDimension(d) {
    if (d !== undefined && Number(d) !== 1)
      throw scriptError(RangeErrorC, -2146828279, 'Subscript out of range');
  }
  var arrayMethods = {
    toArray: function () { return valuesOf(this).slice(); },
    ubound: function (d) { checkDimension(d); return valuesOf(this).length - 1; },
    lbound: function (d) { checkDimension(d); valuesOf(this); return 0; },
    dimensions: function () { valuesOf(this); return 1; },
    getItem: function (i) {
      var v = valuesOf(this), n = Number(i);
      if (!(n >= 0 && n < v.length && n === Math.floor(n)))
        throw scriptError(RangeErrorC, -2146828279, 'Subscript out of range');
      return v[n];
    }
  };
  function SafeArray(values) { items.set(this, values); freeze(this); }
  for (var m in arrayMethods) SafeArray.prototype[m] = arrayMethods[m];
  SafeArray.prototype.toString = function () { return 'unknown'; };
  freeze(SafeArray.prototype);

  if (typeof window.VBArray === 'undefined') {
    var VBArray = function VBArray(array) {
      var v = valuesOf(array);
      if (!(this instanceof VBArray)) return new VBArray(array);
      items.set(this, v);
    };
    for (var k in arrayMethods) VBArray.prototype[k] = arrayMethods[k];
    defineProperty(window, 'VBArray', {value: VBArray, writable: true, configurable: true});
  }

  function decode(r) {
    if (r === null || typeof r !== 'object') return r;
    if (r.a) {
      var out = [];
      for (var i = 0; i < r.a.length; i++) out.push(decode(r.a[i]));
      return new SafeArray(out);
    }
    if (r.d !== undefined) return Number(r.d);
    return undefined;
  }

  function encodeArg(v) {
    switch (typeof v) {
      case 'string': return ['s', v];
      case 'number':
        if (v === (v | 0) && (v !== 0 || 1 / v > 0)) return ['i', v];
        return ['d', isFinite(v) ? v : String(v)];
      case 'boolean': return ['b', v];
      case 'object':
        if (v === null) return ['z'];
        var own = items.get(v);
        // What the page would serialize: a Date becomes its text, and so on.
        var snapshot = parse(stringify(own ? own : v));
        if (snapshot === null || typeof snapshot !== 'object') return encodeArg(snapshot);
        return ['o', snapshot];
      default: return ['e'];
    }
  }

  // What a call's answer carries: the scripts the call ran in the page
  // (events among them) run first, in order; then an error becomes an
  // exception of the page.
  function finish(r) {
    runScripts(r.s);
    if (!r.ok) throw scriptError(ErrorC, r.hr, r.msg);
    return r;
  }

  function encodeArgs(list) {
    var args = [];
    for (var i = 0; i < list.length; i++) args.push(encodeArg(list[i]));
    return stringify(args);
  }

  // Handle 0 is window.external; the objects the document creates get
  // handles of their own.
  function member(handle, name) {
    return function () {
      var r = send('call', '&o=' + handle + '&n=' + enc(name) + '&a=' + enc(encodeArgs(arguments)));
      return decode(finish(r).r);
    };
  }
  function propertyGet(handle, name) {
    return decode(finish(send('get', '&o=' + handle + '&n=' + enc(name) + '&a=%5B%5D')).r);
  }
  // What a member name is on an object: null (none), {p: true} (a property
  // read without a call) or {f: function}. Names are looked up once.
  function memberTable(handle) {
    var known = Object.create(null);
    return function (name) {
      if (!(name in known)) {
        var r = send('lookup', '&o=' + handle + '&n=' + enc(name));
        known[name] = !r.ok ? null : (r.p ? {p: true} : {f: member(handle, name)});
      }
      return known[name];
    };
  }

  var lookupExternal = memberTable(0);
  function lookup(name) {
    if (typeof name !== 'string') return undefined;
    var m = lookupExternal(name);
    if (!m) return name in objectProto ? objectProto[name] : undefined;
    return m.p ? propertyGet(0, name) : m.f;
  }
  var external = new ProxyC({}, {
    get: function (t, name) { return lookup(name); },
    has: function (t, name) { return lookup(name) !== undefined; },
    set: function () { return false; },
    defineProperty: function () { return false; },
    deleteProperty: function () { return false; }
  });
  try {
    defineProperty(window, 'external', {value: external, enumerable: true, configurable: true});
  } catch (e) {
    window.external = external;
  }

  // Events: each bound handler is one sink on the object's events; the
  // host answers with a binding number and later runs this document's
  // dispatcher with that number and the event's arguments.
  var handlers = Object.create(null);
  defineProperty(window, CFG.events + doc, {value: function (binding, args) {
    var h = handlers[binding];
    if (!h) return;
    var values = [];
    for (var i = 0; i < args.length; i++) values.push(decode(args[i]));
    h.fn.apply(h.self, values);
  }});
  function attach(handle, self, name, fn) {
    if (typeof fn !== 'function') return false;
    var r = send('advise', '&o=' + handle + '&n=' + enc(String(name)));
    if (!r.ok) {
      logError(scriptError(ErrorC, r.hr, r.msg));
      return false;
    }
    handlers[r.b] = {fn: fn, self: self, handle: handle, name: String(name).toLowerCase()};
    return true;
  }
  function detach(handle, name, fn) {
    var lower = String(name).toLowerCase();
    for (var b in handlers) {
      var h = handlers[b];
      if (h.handle === handle && h.name === lower && h.fn === fn) {
        delete handlers[b];
        send('unadvise', '&n=' + b);
        return;
      }
    }
  }

  // The traps of an object's page side. `base`, for an <object> element,
  // is the element's own prototype: what the element has as an element
  // stays as it is, every other name goes to the object.
  function objectTraps(handle, base) {
    var lookupMember = memberTable(handle);
    var attachFn = function (name, fn) { return attach(handle, this, name, fn); };
    var detachFn = function (name, fn) { detach(handle, name, fn); };
    function own(name) { return typeof name !== 'string' || (base !== null && name in base); }
    return {
      get: function (t, name, receiver) {
        if (own(name)) return ReflectC.get(t, name, receiver);
        if (name === 'attachEvent') return attachFn;
        if (name === 'detachEvent') return detachFn;
        var m = lookupMember(name);
        if (!m) return name in objectProto ? objectProto[name] : undefined;
        return m.p ? propertyGet(handle, name) : m.f;
      },
      has: function (t, name) {
        if (own(name)) return ReflectC.has(t, name);
        return name === 'attachEvent' || name === 'detachEvent' || lookupMember(name) !== null;
      },
      set: function (t, name, value, receiver) {
        return base !== null ? ReflectC.set(t, name, value, receiver) : false;
      },
      defineProperty: function () { return false; },
      deleteProperty: function () { return false; }
    };
  }

  function createObject(name) {
    return finish(send('create', '&n=' + enc(String(name)))).h;
  }
  var ActiveXObject = function ActiveXObject(name) {
    var handle = createObject(name);
    return new ProxyC(Object.create(null), objectTraps(handle, null));
  };
  defineProperty(window, 'ActiveXObject',
                 {value: ActiveXObject, writable: true, configurable: true});

  // <object classid="clsid:..."> elements become their objects, and
  // <script for="id" event="Name(a, b)"> elements bind handlers to them.
  var FunctionC = window.Function, setPrototypeOf = Object.setPrototypeOf;
  var getPrototypeOf = Object.getPrototypeOf, WeakSetC = window.WeakSet;
  var MutationObserverC = window.MutationObserver;
  var elementHandles = new WeakMapC(), seenScripts = new WeakSetC(), pendingFor = [];
  var CLSID_ATTR = /^\s*clsid:/i, IDENT = /^[A-Za-z_$][\w$]*$/;
  var EVENT_ATTR = /^\s*([A-Za-z_$][\w$]*)\s*(?:\(([^()]*)\))?\s*;?\s*$/;

  function adoptObject(el) {
    if (elementHandles.has(el)) return;
    var classid = el.getAttribute('classid');
    if (!classid || !CLSID_ATTR.test(classid)) return;
    elementHandles.set(el, 0);
    var handle;
    try { handle = createObject(classid.trim()); } catch (e) { logError(e); return; }
    elementHandles.set(el, handle);
    var base = getPrototypeOf(el);
    setPrototypeOf(el, new ProxyC(base, objectTraps(handle, base)));
  }
  function adoptScript(s) {
    if (seenScripts.has(s) || !s.hasAttribute('for') || !s.hasAttribute('event')) return;
    seenScripts.add(s);
    pendingFor.push(s);
  }
  function bindPending() {
    for (var i = 0; i < pendingFor.length;) {
      var s = pendingFor[i];
      var target = document.getElementById(s.getAttribute('for'));
      var handle = target ? elementHandles.get(target) : undefined;
      if (handle === undefined) { i++; continue; }  // its object may come later
      pendingFor.splice(i, 1);
      if (!handle) continue;  // the object could not be created
      var m = EVENT_ATTR.exec(s.getAttribute('event'));
      var params = m && m[2] && m[2].trim() ? m[2].split(',') : [];
      var good = !!m;
      for (var p = 0; p < params.length; p++) {
        params[p] = params[p].trim();
        if (!IDENT.test(params[p])) good = false;
      }
      if (!good) {
        logError('event handler "' + s.getAttribute('event') + '" is not a name with parameters');
        continue;
      }
      var fn;
      try { fn = FunctionC.apply(null, params.concat([s.text])); } catch (e) { logError(e); continue; }
      if (!attach(handle, target, m[1], fn))
        logError('event handler ' + m[1] + ' of ' + s.getAttribute('for') + ' was not bound');
    }
  }
  function scan(node) {
    if (!node || node.nodeType !== 1) return;
    if (node.tagName === 'OBJECT') adoptObject(node);
    else if (node.tagName === 'SCRIPT') adoptScript(node);
    var found = node.querySelectorAll('object[classid], script[for][event]');
    for (var i = 0; i < found.length; i++) {
      if (found[i].tagName === 'OBJECT') adoptObject(found[i]); else adoptScript(found[i]);
    }
  }
  // The parser hands new elements to the observer before it runs the next
  // script of the page, so scripts further down find their objects ready.
  new MutationObserverC(function (records) {
    for (var r = 0; r < records.length; r++) {
      var added = records[r].addedNodes;
      for (var n = 0; n < added.length; n++) scan(added[n]);
    }
    bindPending();
  }).observe(document, {childList: true, subtree: true});
  document.addEventListener('DOMContentLoaded', function () {
    scan(document.documentElement);
    bindPending();
  });
)JS";

// Builds the whole injected script from a configuration object and returns it as one function that
// is called as soon as it is defined. Each injection therefore runs the body once, with its own
// CFG, and adds to the page only the globals the body defines on purpose (external, VBArray,
// ActiveXObject, fennimarServer and the event dispatcher). configJson is pasted in without
// escaping or checking, so it must already be a JavaScript object literal, such as serialized
// JSON. Anything else makes the whole script fail to parse, and then none of the bridge is defined
// in the page.
std::string BridgeScript(const std::string& configJson) {
    // The function scope keeps the body's var declarations and helpers out of the page's global
    // scope. Strict mode makes an assignment to an undeclared name throw instead of silently
    // creating a global.
    std::string script = "(function () {\n  'use strict';\n  var CFG = ";
    // CFG is a local of the wrapper, so page scripts cannot reach it by name or replace it. That
    // keeps the view number and token it carries out of their reach, although send still puts both
    // into every request URL.
    script += configJson;
    // The semicolon and newline end the var statement, so the body, which itself begins with a
    // newline, cannot be parsed as a continuation of the configuration expression.
    script += ";\n";
    // Appended only after CFG is declared, because the body's trust check reads CFG as its very
    // first step, and every request it later sends depends on CFG.scheme, CFG.view and CFG.token.
    script += kScriptBody;
    // Closes the wrapper and calls it at once. The body ends with a newline, so this closing text
    // starts on a line of its own, and a line comment at the end of the body cannot swallow it.
    script += "})();\n";
    return script;
}

}  // namespace platform::browser::detail
