"""The Live page from the keyboard alone, as a screen reader on Linux follows it on the accessibility bus: Tab
walks its controls in reading order and on through the bottom bar, the focused control is the one the bus
reports, Enter opens what a click opens, and the foot-switch keys stay the page's while a control has the
focus."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_bus import KeyboardBusTestCase, bus_test_main  # noqa: E402

GUITAR_CHIP_DESCRIPTION = 'Escolher a guitarra (sua ou virtual) e os controles dela'
NAVIGATION_ENTRIES = ('Live', 'Studio', 'Perfil', 'Ajustes')


class LiveKeyboardOnTheBus(KeyboardBusTestCase):
    def tab_to(self, name, most=20):
        for _ in range(most):
            was = self.focused_name()
            if was == name:
                return
            self.bus.keys('Tab')
            self.bus.wait_until(lambda: self.focused_name() != was, timeout=10,
                                what='the focus moved on from "%s"' % was)
        self.wait_focus_on(name)

    def test_1_tab_walks_the_page_in_reading_order_and_round_through_the_bottom_bar(self):
        chip = next(n for n in self.bus.nodes() if n.description == GUITAR_CHIP_DESCRIPTION)
        order = ('Biblioteca de músicas', 'MIDI', 'Presets das músicas', 'AFINADOR', 'FACTORY', chip.name, 'LIMPO',
                 'DERO 80', 'WAH', 'PHASER', 'MORPH', 'EDIT') + NAVIGATION_ENTRIES + ('Biblioteca de músicas',)
        for name in order:
            self.bus.keys('Tab')
            self.wait_focus_on(name)
        self.assertEqual(len([n for n in self.bus.nodes(showing=False) if 'focused' in n.states]), 1)
        self.bus.keys('shift+Tab')
        self.wait_focus_on('Ajustes')

    def test_2_the_arrows_choose_the_card_while_a_control_has_the_focus(self):
        self.tab_to('WAH')
        self.bus.keys('Right')
        self.bus.wait_until(lambda: self.bus.find('Gospel Lead, preset 2', role='push button').checked,
                            what='the second card current')
        self.assertEqual(self.focused_name(), 'WAH')
        self.bus.keys('Left')
        self.bus.wait_until(lambda: self.bus.find('Lead Melodico, preset 1', role='push button').checked,
                            what='the first card current again')
        self.assertEqual(self.focused_name(), 'WAH')

    def test_3_enter_opens_an_effect_sheet_and_the_focus_comes_back_to_its_switch(self):
        self.tab_to('PHASER')
        self.bus.keys('Return')
        self.bus.wait_for('PHASER', role='dialog')
        self.bus.keys('Escape')
        self.bus.wait_until(lambda: not self.bus.find_all('PHASER', role='dialog'), what='the sheet closed')
        self.give_window_the_keyboard()
        self.wait_focus_on('PHASER')

    def test_4_enter_on_edit_opens_the_setup_and_back_returns_to_edit(self):
        self.tab_to('EDIT')
        self.bus.keys('Return')
        self.bus.wait_for('LIVE SETUP')
        self.bus.wait_until(lambda: not self.bus.find_all('EDIT'), what='the Live page covered')
        self.wait_focus_on('Voltar')
        self.bus.keys('space')
        self.bus.wait_for('EDIT')
        self.wait_focus_on('EDIT')


if __name__ == '__main__':
    bus_test_main()
