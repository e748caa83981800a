function quill_1394()
  % quill through the 1394 build of the plug-in, against the simulated bus's
  % default colour stereo head.
  expect_eq(quill('init'), 0, 'init');
  expect_eq(quill('open'), 0, 'open the first head');
  expect_eq(quill('setSize', 320, 240), 0, 'setSize');
  expect_eq(quill('setRate', 15), 0, 'setRate');
  expect_eq(quill('setColor', 1, 0), 0, 'left colour');
  expect_eq(quill('start'), 0, 'start');
  expect_eq(quill('setSize', 640, 480), -1, 'no size change while running');

  L = zeros(240, 320);
  R = zeros(240, 320);
  expect_eq(quill('getImage', L, R), 0, 'grey pair');
  expect_eq(all(L(:) == round(L(:)) & L(:) >= 0 & L(:) <= 255), true, 'grey values are bytes');
  expect_eq(std(L(:)) > 5 && std(R(:)) > 5, true, 'a textured scene, not a blank frame');

  C = zeros(240, 320, 3);
  expect_eq(quill('getImage', C), 0, 'left colour');
  expect_eq(all(mod(C(:) * 256, 1) == 0) && max(C(:)) < 1, true, 'colour in steps of 1/256 below 1');
  expect_eq(std(C(:)) > 0.02, true, 'colour has content');

  D = zeros(240, 320);
  expect_eq(quill('getDisparity', D), 0, 'getDisparity');
  expect_eq(all(D(:) == round(D(:))), true, 'raw integer disparities');
  expect_eq(any(D(:) > 0), true, 'some pixels matched');

  expect_error(@() quill('getImage', zeros(240, 321)), 'Image array must be 240 x 320 (grayscale) or 240 x 320 x 3 (color).');

  % clear must not unload the bridge under the running capture threads;
  % the source is still there afterwards.
  clear quill
  clear all
  L = zeros(240, 320);
  expect_eq(quill('getImage', L), 0, 'grab after clear');
  expect_eq(std(L(:)) > 5, true, 'live frame after clear');

  expect_eq(quill('stop'), 0, 'stop');
  expect_eq(quill('getImage'), -1, 'no frames once stopped');
  expect_eq(quill('close'), 0, 'close');
  disp('quill_1394: all passed');
end
