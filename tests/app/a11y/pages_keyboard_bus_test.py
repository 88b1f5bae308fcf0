"""The pages beyond Live from the keyboard alone, as a screen reader on Linux follows them on the accessibility
bus: Return presses the focused entry and button, Tab and Shift+Tab walk a page's named controls both ways,
Escape leaves a pushed page with the focus back on the control that opened it, and a screen reader's press of
"Voltar" does the same."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_bus import KeyboardBusTestCase, bus_test_main  # noqa: E402

LIBRARY = 'BIBLIOTECA DE TIMBRES  ·  importar e organizar NAM e IR'
STAGE_DESK = 'TAVRIX STAGE DESK  ·  saídas de palco, monitor e metrônomo'


class PagesKeyboardOnTheBus(KeyboardBusTestCase):
    def walk(self, key, most=60, until=None):
        """The names the focus passes by `key`, until it comes to `until` or round to where it started."""
        names = []
        start = self.focused_name()
        for _ in range(most):
            was = self.focused_name()
            self.bus.keys(key)
            self.bus.wait_until(lambda: self.focused_name() != was, timeout=10,
                                what='the focus moved on from "%s"' % was)
            now = self.focused_name()
            if now == start:
                break
            names.append(now)
            if now == until:
                break
        return names

    def test_1_return_on_an_entry_and_a_button_opens_and_escape_comes_back(self):
        self.walk('Tab', until='Ajustes')
        self.wait_focus_on('Ajustes')
        self.bus.keys('Return')
        self.bus.wait_for('CONFIGURAÇÕES')
        self.walk('Tab', until=LIBRARY)
        self.wait_focus_on(LIBRARY)
        self.bus.keys('Return')
        self.bus.wait_for('BIBLIOTECA DE TIMBRES', role='label')
        # The first stop of the page is named.
        self.walk('Tab', until='Voltar')
        self.wait_focus_on('Voltar')
        self.bus.keys('Tab')
        self.bus.wait_until(lambda: self.focused_name() not in (None, '', 'Voltar'), timeout=10,
                            what='a named stop after "Voltar" (on "%s")' % self.focused_name())
        self.bus.keys('Escape')
        self.bus.wait_for('CONFIGURAÇÕES')
        self.wait_focus_on(LIBRARY)

    def test_2_tab_and_shift_tab_walk_the_same_named_controls(self):
        forth = self.walk('Tab')
        self.assertTrue(forth)
        self.assertNotIn('', forth)
        self.assertNotIn(None, forth)
        back = self.walk('shift+Tab')
        self.assertEqual(back, list(reversed(forth)))

    def test_3_a_press_on_voltar_gives_the_keyboard_back_to_the_opener(self):
        self.walk('Tab', until=STAGE_DESK)
        self.wait_focus_on(STAGE_DESK)
        self.bus.keys('Return')
        self.bus.wait_for('TAVRIX STAGE DESK')
        self.bus.do('Voltar', 'Press', role='push button')
        self.bus.wait_for('CONFIGURAÇÕES')
        self.wait_focus_on(STAGE_DESK)
        # Opened by a screen reader's press as well: the press leaves the keyboard on what it pressed.
        self.bus.do(LIBRARY, 'Press', role='push button')
        self.bus.wait_for('BIBLIOTECA DE TIMBRES', role='label')
        self.bus.do('Voltar', 'Press', role='push button')
        self.bus.wait_for('CONFIGURAÇÕES')
        self.wait_focus_on(LIBRARY)


if __name__ == '__main__':
    bus_test_main()
